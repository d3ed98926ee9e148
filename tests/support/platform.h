#pragma once

// What tests need from the platform, in one form on POSIX and on Windows:
// starting a program with its output in files, finding the programs built
// beside the tests, and converting texts to and from Shift-JIS.

#include <filesystem>
#include <string>
#include <vector>

namespace tavorin::test {

// Runs `program` with `args` in `dir` with an empty standard input, standard
// output in `out` and standard error in `err` (the same path puts both in one
// file). Gives the exit status, or -1 when the program did not end normally.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& dir, const std::filesystem::path& out,
               const std::filesystem::path& err);

// A program of this build, by the name the build gave the tests.
std::filesystem::path BuiltProgram(const char* name);
// The test binary itself.
std::filesystem::path TestProgram();

// An environment variable of this process, which the programs it starts
// inherit; an empty value removes it, and a missing one reads as empty.
void SetEnvironment(const char* name, const std::filesystem::path& value);
std::filesystem::path Environment(const char* name);

// The Shift-JIS (code page 932) bytes of a UTF-8 text and back; false when a
// character has no form in the other encoding.
bool SjisFromUtf8(const std::string& utf8, std::string& sjis);
bool Utf8FromSjis(const std::string& sjis, std::string& utf8);

}  // namespace tavorin::test
