#pragma once

// The rules between the store's layers, stated as code: the builds that look
// for faults (the sanitizer and fuzzing builds) check them after every
// transfer, the others compile the checks away.

namespace tavorin {

#if defined(TAVORIN_CHECK_INVARIANTS)
inline constexpr bool kCheckInvariants = true;
#else
inline constexpr bool kCheckInvariants = false;
#endif

// Prints the rule that does not hold and aborts: a fault of the program, which
// the fuzzer and the tests report.
[[noreturn]] void InvariantBroken(const char* rule);

inline void RequireRule(bool holds, const char* rule) {
  if (!holds) InvariantBroken(rule);
}

}  // namespace tavorin
