#include "store/data_names.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "store/catalogue.h"

namespace tavorin {

namespace {

namespace fs = std::filesystem;

constexpr char kDataDirectory[] = "sysdat";

// The entries of each directory searched this run, sorted byte-wise, so that
// a host with case-changed names is scanned once and not once per file (an
// index build opens 151 files). An entry is checked on disk before it is used
// and a name not found scans afresh, so a listing that grew stale through a
// file created or removed since never gives a wrong answer.
std::map<std::string, std::vector<std::string>> listings;

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool Missing(const fs::path& path) {
  std::error_code error;
  return fs::status(path, error).type() == fs::file_type::not_found;
}

bool Usable(const fs::path& path, bool directory) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  return directory ? fs::is_directory(status) : fs::exists(status);
}

std::vector<std::string> Scan(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    // A name the platform cannot give as bytes is no name the store uses.
    try {
      names.push_back(it->path().filename().string());
    } catch (const std::exception&) {
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string>& Listing(const fs::path& dir) {
  std::error_code error;
  return listings[fs::absolute(dir, error).string()];
}

std::optional<std::string> CaseVariant(const std::vector<std::string>& names, const fs::path& dir,
                                       const std::string& name, bool directory) {
  for (const std::string& entry : names) {
    if (SameNameIgnoringCase(entry, name) && Usable(dir / entry, directory)) return entry;
  }
  return std::nullopt;
}

// The entry of `dir` that stands for `name`, when there is one.
std::optional<std::string> EntryName(const fs::path& dir, const std::string& name,
                                     bool directory) {
  if (!Missing(dir / name)) return name;
  std::vector<std::string>& names = Listing(dir);
  if (std::optional<std::string> found = CaseVariant(names, dir, name, directory)) return found;
  names = Scan(dir);
  return CaseVariant(names, dir, name, directory);
}

// The caller is about to create the file, so the listing takes the name now
// and the next open finds the new file without a scan.
void Remember(const fs::path& dir, const std::string& name) {
  std::vector<std::string>& names = Listing(dir);
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

// The name of a file that matches none: the system file's case decides, as
// every command has opened it before it creates anything.
std::string NewName(const fs::path& dir, const std::string& name) {
  std::optional<std::string> system = EntryName(dir, CatalogueEntry(FileId::kSystem).name, false);
  bool upper = system.has_value() && *system == UpperCase(*system);
  return upper ? UpperCase(name) : name;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::string ResolveDataPath(const std::string& name) {
  fs::path dir = EntryName(".", kDataDirectory, true).value_or(kDataDirectory);
  std::optional<std::string> file = EntryName(dir, name, false);
  if (!file) {
    file = NewName(dir, name);
    Remember(dir, *file);
  }
  return (dir / *file).string();
}

}  // namespace tavorin
