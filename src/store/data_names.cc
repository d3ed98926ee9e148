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

// What a command has learnt of the names on the disk, so that a host with
// case-changed names is scanned once per command and not once per file (an
// index build opens 151 files). Every command opens the system file first,
// which starts it afresh, as another current directory does. During a command
// only the store changes the directory, and a name it creates is the one that
// a name not found gives, so a listing without it still leads to it. A listed
// entry is checked on disk before it is used; one found gone means a fresh scan.
// A name that matched nothing keeps the path it was given: only the store
// creates a file during a command, at that very path, and a lookup afresh
// would lead there again.
struct Listing {
  bool scanned = false;
  std::vector<std::string> names;  // sorted byte-wise
};
struct Learnt {
  fs::path cwd;
  std::optional<fs::path> dir;
  std::optional<bool> upper;  // the case of a new file's name
  std::map<std::string, Listing> listings;
  std::map<std::string, std::string> absent;  // by name, the path given
};
Learnt learnt;

const char* SystemFileName() { return CatalogueEntry(FileId::kSystem).name; }

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool Missing(const fs::path& path) { return io::Kind(path.string()) == io::EntryKind::kMissing; }

std::vector<std::string> Scan(const fs::path& dir) {
  std::vector<std::string> names = io::List(dir.string());
  std::sort(names.begin(), names.end());
  return names;
}

Listing& ListingOf(const fs::path& dir) { return learnt.listings[dir.string()]; }

// The first listed entry that matches `name` and is of the kind wanted; `gone`
// tells of a listed match that is no longer there.
std::optional<std::string> CaseVariant(const Listing& listing, const fs::path& dir,
                                       const std::string& name, bool directory, bool& gone) {
  for (const std::string& entry : listing.names) {
    if (!SameNameIgnoringCase(entry, name)) continue;
    io::EntryKind kind = io::Kind((dir / entry).string());
    if (kind == io::EntryKind::kMissing) {
      gone = true;
    } else if (!directory || kind == io::EntryKind::kDirectory) {
      return entry;
    }
  }
  return std::nullopt;
}

// The entry of `dir` that stands for `name`, when there is one.
std::optional<std::string> EntryName(const fs::path& dir, const std::string& name,
                                     bool directory) {
  if (!Missing(dir / name)) return name;
  Listing& listing = ListingOf(dir);
  bool gone = false;
  if (listing.scanned) {
    std::optional<std::string> found = CaseVariant(listing, dir, name, directory, gone);
    if (found || !gone) return found;
  }
  listing = Listing{true, Scan(dir)};
  return CaseVariant(listing, dir, name, directory, gone);
}

fs::path DataDirectory() {
  if (!learnt.dir) learnt.dir = EntryName(".", kDataDirectory, true).value_or(kDataDirectory);
  return *learnt.dir;
}

// An entry's name as the directory spells it. Where the file system ignores
// case, the exact name opens an entry of any case, so only the listing tells.
std::string Spelled(const fs::path& dir, const std::string& name) {
  Listing& listing = ListingOf(dir);
  if (!listing.scanned) listing = Listing{true, Scan(dir)};
  if (std::binary_search(listing.names.begin(), listing.names.end(), name)) return name;
  for (const std::string& entry : listing.names) {
    if (SameNameIgnoringCase(entry, name)) return entry;
  }
  return name;
}

// The name of a file that matches none: the system file's case decides, as
// every command has opened it before it creates anything. A name that matches
// none has had its directory listed, so the spelling costs no further scan.
std::string NewName(const fs::path& dir, const std::string& name) {
  if (!learnt.upper) {
    std::optional<std::string> system = EntryName(dir, SystemFileName(), false);
    if (system) system = Spelled(dir, *system);
    learnt.upper = system.has_value() && *system == UpperCase(*system);
  }
  return *learnt.upper ? UpperCase(name) : name;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

void ForgetDataNames() { learnt = Learnt{}; }

const char* DataDirectoryName() { return kDataDirectory; }

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

std::string ResolveDataPath(const std::string& name) {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (name == SystemFileName() || cwd != learnt.cwd) {
    learnt = Learnt{};
    learnt.cwd = cwd;
  }
  if (auto known = learnt.absent.find(name); known != learnt.absent.end()) return known->second;
  fs::path dir = DataDirectory();
  std::optional<std::string> file = EntryName(dir, name, false);
  if (file) return (dir / *file).string();
  std::string path = (dir / NewName(dir, name)).string();
  learnt.absent.emplace(name, path);
  return path;
}

}  // namespace tavorin
