#pragma once

// Hosts as they arrive off FAT media: a generated host copied with its data
// directory and file names in another case, and helpers that compare such a
// copy with the original by the names the store spells, whatever their case.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/host.h"

namespace tavorin::test {

using Rename = std::function<std::string(const std::string&)>;

std::string UpperCase(std::string name);

// True when the file system under `dir` takes "a" and "A" for one name, as
// Windows does: there no two names differ only in case.
bool IgnoresCase(const std::filesystem::path& dir);

// Writes a small generated host into the host's sysdat.
void Generate(const Host& host, int seed);

// Entries below `root`: a path that ends in '/' is a directory, any other a
// file that holds its own path as bytes.
void MakeEntries(const std::filesystem::path& root, const std::vector<std::string>& paths);

// Copies `from`'s sysdat into `to` as `dir_name`, renaming every file.
void CopyHost(const Host& from, const Host& to, const std::string& dir_name,
              const Rename& rename);

// Each file of the host's one data directory by its lower-case name, with the
// name it has there and its bytes.
struct Entry {
  std::string name;
  Bytes bytes;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> FilesByLowerName(const Host& host);

}  // namespace tavorin::test
