#pragma once

namespace tavorin {

// The program: banner, then the usage text or the one command that the first
// argument selects. Before it, "-C DIR" changes to DIR; "--help" and
// "--version" print their English texts instead. Returns the exit status.
int RunTavorin(int argc, const char* const* argv);

// The count of "-CL<n>": leading white space, an optional sign, then decimal
// digits, accumulated in 32 bits with silent wrap-around.
unsigned ParseTrimCount(const char* text);

}  // namespace tavorin
