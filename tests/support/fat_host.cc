/*
 * Makes hosts whose names differ in letter case and reads them back for comparison. Generate fills
 * a host by running make_host, CopyHost carries the files to another host under new names, and
 * FilesByLowerName keys them by lower-case name, so that hosts in different case can be compared.
 * A failed step throws, so a test does not go on with a half-made host.
 */
#include "support/fat_host.h"

#include <stdexcept>

#include "support/run.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass as they are.
std::string LowerCase(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The one directory of the host, whatever its name.
fs::path DataDirectory(const Host& host) {
  for (const auto& entry : fs::directory_iterator(host.dir())) {
    if (entry.is_directory()) return entry.path();
  }
  throw std::runtime_error("host without a data directory");
}

void CopyRenamed(const fs::path& from, const fs::path& to, const Rename& rename) {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    // copy_file throws when the target exists, so a rename that gives two files one name fails
    // here instead of losing one.
    fs::copy_file(entry.path(), to / rename(entry.path().filename().string()));
  }
}

}  // namespace

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

bool IgnoresCase(const fs::path& dir) {
  fs::path probe = dir / "case-probe";
  WriteFile(probe, {});
  // Written in lower case and sought in upper case, the probe is found only if both are one name;
  // `dir` must not hold such a file already.
  bool ignores = fs::exists(dir / "CASE-PROBE");
  fs::remove(probe);
  return ignores;
}

void Generate(const Host& host, int seed) {
  SplitRunResult run = RunMakeHost({host.dir().string(), "--headers", "240", "--files", "60",
                                    "--mails", "50", "--users", "20", "--log", "30", "--seed",
                                    std::to_string(seed)});
  if (run.status != 0) throw std::runtime_error("make_host failed: " + run.err);
}

void MakeEntries(const fs::path& root, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.ends_with('/')) {
      fs::create_directories(root / path);
    } else {
      // WriteFile makes no directories, so a file's directory has to come before it in the list.
      WriteFile(root / path, Bytes(path.begin(), path.end()));
    }
  }
}

void CopyHost(const Host& from, const Host& to, const std::string& dir_name,
              const Rename& rename) {
  // The Host constructor made an empty sysdat. Left beside a SYSDAT it would be a second
  // directory, and DataDirectory takes the first it meets.
  fs::remove_all(to.dir() / "sysdat");
  CopyRenamed(from.dir() / "sysdat", to.dir() / dir_name, rename);
}

std::map<std::string, Entry> FilesByLowerName(const Host& host) {
  std::map<std::string, Entry> files;
  for (const auto& entry : fs::directory_iterator(DataDirectory(host))) {
    std::string name = entry.path().filename().string();
    if (!files.emplace(LowerCase(name), Entry{name, ReadFile(entry.path())}).second) {
      throw std::runtime_error("two files differ only in case: " + name);
    }
  }
  return files;
}

}  // namespace tavorin::test
