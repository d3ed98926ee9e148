#pragma once

// Names of the data directory and its files on a host copied off FAT media,
// where names often arrive in upper case ("SYSDAT/(TW)SYSD") or in a mix.
//
// The exact name always wins: a host whose names are as the store spells them,
// and every host on a file system that ignores case, opens exactly as before.
// Only when the exact name is missing does the store look for a name that
// differs in the case of ASCII letters alone; among several, the first in
// byte order of the directory's entries wins, so a run always picks the same
// file. A name that matches nothing gives the path the file would be created
// at: upper case when the system file's name is upper case, else as the store
// spells it, so a file the tool creates matches the host's own files after
// the copy back. A missing file therefore fails to open exactly as before.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace tavorin {

// The data directory's name as the store spells it.
const char* DataDirectoryName();

// What a run has learnt of the names on the disk, so that a host with
// case-changed names is scanned once per command and not once per file (an
// index build opens 151 files). Every command opens the system file first,
// and its lookup starts the learning afresh, as another current directory
// does. During a command only the store changes the directory, and a name it
// creates is the one that a name not found gives, so a listing without it
// still leads to it. A listed entry is checked on disk before it is used; one
// found gone means a fresh scan. A name that matched nothing keeps the path it
// was given: only the store creates a file during a command, at that very
// path, and a lookup afresh would lead there again.
class DataNames {
 public:
  // Path of the data file `name` ("(tw)sysd") in the data directory, joined
  // with the platform's separator, as the names of `files` show it.
  std::string Resolve(io::Opener& files, const std::string& name);

 private:
  struct Listing {
    bool scanned = false;
    std::vector<std::string> names;  // sorted byte-wise
  };

  Listing& ListingOf(const std::filesystem::path& dir);
  std::optional<std::string> EntryName(io::Opener& files, const std::filesystem::path& dir,
                                       const std::string& name, bool directory);
  std::filesystem::path DataDirectory(io::Opener& files);
  std::string Spelled(io::Opener& files, const std::filesystem::path& dir, const std::string& name);
  std::string NewName(io::Opener& files, const std::filesystem::path& dir, const std::string& name);

  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> dir_;
  std::optional<bool> upper_;  // the case of a new file's name
  std::map<std::string, Listing> listings_;
  std::map<std::string, std::string> absent_;  // by name, the path given
};

// True when the names differ at most in the case of ASCII letters; bytes from
// 0x80 up compare exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// The name with its ASCII letters in lower case: the same for any two names
// that SameNameIgnoringCase takes as one.
std::string FoldedName(std::string_view name);

}  // namespace tavorin
