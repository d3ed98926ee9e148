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

#include <string>
#include <string_view>

namespace tavorin {

// The data directory's name as the store spells it.
const char* DataDirectoryName();

// Path of the data file `name` ("(tw)sysd") in the data directory, joined with
// the platform's separator.
std::string ResolveDataPath(const std::string& name);

// Forgets what the lookups have learnt of the directory's names, as a new
// process starts: for a caller that runs the program many times in one.
void ForgetDataNames();

// True when the names differ at most in the case of ASCII letters; bytes from
// 0x80 up compare exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// The name with its ASCII letters in lower case: the same for any two names
// that SameNameIgnoringCase takes as one.
std::string FoldedName(std::string_view name);

}  // namespace tavorin
