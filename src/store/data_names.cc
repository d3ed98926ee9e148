#include "store/data_names.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "store/catalogue.h"

namespace tavorin {

namespace {

namespace fs = std::filesystem;

constexpr char kDataDirectory[] = "sysdat";

const char* SystemFileName() { return CatalogueEntry(FileId::kSystem).name; }

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool Missing(io::Opener& files, const fs::path& path) {
  return files.Kind(path.string()) == io::EntryKind::kMissing;
}

std::vector<std::string> Scan(io::Opener& files, const fs::path& dir) {
  std::vector<std::string> names = files.List(dir.string());
  std::sort(names.begin(), names.end());
  return names;
}

// The first listed entry that matches `name` and is of the kind wanted; `gone`
// tells of a listed match that is no longer there.
std::optional<std::string> CaseVariant(io::Opener& files, const std::vector<std::string>& listed,
                                       const fs::path& dir, const std::string& name, bool directory,
                                       bool& gone) {
  for (const std::string& entry : listed) {
    if (!SameNameIgnoringCase(entry, name)) continue;
    io::EntryKind kind = files.Kind((dir / entry).string());
    if (kind == io::EntryKind::kMissing) {
      gone = true;
    } else if (!directory || kind == io::EntryKind::kDirectory) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

const char* DataDirectoryName() { return kDataDirectory; }

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

DataNames::Listing& DataNames::ListingOf(const fs::path& dir) { return listings_[dir.string()]; }

// The entry of `dir` that stands for `name`, when there is one.
std::optional<std::string> DataNames::EntryName(io::Opener& files, const fs::path& dir,
                                                const std::string& name, bool directory) {
  if (!Missing(files, dir / name)) return name;
  Listing& listing = ListingOf(dir);
  bool gone = false;
  if (listing.scanned) {
    std::optional<std::string> found =
        CaseVariant(files, listing.names, dir, name, directory, gone);
    if (found || !gone) return found;
  }
  listing = Listing{true, Scan(files, dir)};
  return CaseVariant(files, listing.names, dir, name, directory, gone);
}

fs::path DataNames::DataDirectory(io::Opener& files) {
  if (!dir_) dir_ = EntryName(files, ".", kDataDirectory, true).value_or(kDataDirectory);
  return *dir_;
}

// An entry's name as the directory spells it. Where the file system ignores
// case, the exact name opens an entry of any case, so only the listing tells.
std::string DataNames::Spelled(io::Opener& files, const fs::path& dir, const std::string& name) {
  Listing& listing = ListingOf(dir);
  if (!listing.scanned) listing = Listing{true, Scan(files, dir)};
  if (std::binary_search(listing.names.begin(), listing.names.end(), name)) return name;
  for (const std::string& entry : listing.names) {
    if (SameNameIgnoringCase(entry, name)) return entry;
  }
  return name;
}

// The name of a file that matches none: the system file's case decides, as
// every command has opened it before it creates anything. A name that matches
// none has had its directory listed, so the spelling costs no further scan.
std::string DataNames::NewName(io::Opener& files, const fs::path& dir, const std::string& name) {
  if (!upper_) {
    std::optional<std::string> system = EntryName(files, dir, SystemFileName(), false);
    if (system) system = Spelled(files, dir, *system);
    upper_ = system.has_value() && *system == UpperCase(*system);
  }
  return *upper_ ? UpperCase(name) : name;
}

std::string DataNames::Resolve(io::Opener& files, const std::string& name) {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (name == SystemFileName() || cwd != cwd_) {
    *this = DataNames{};
    cwd_ = cwd;
  }
  if (auto known = absent_.find(name); known != absent_.end()) return known->second;
  fs::path dir = DataDirectory(files);
  std::optional<std::string> file = EntryName(files, dir, name, false);
  if (file) return (dir / *file).string();
  std::string path = (dir / NewName(files, dir, name)).string();
  absent_.emplace(name, path);
  return path;
}

}  // namespace tavorin
