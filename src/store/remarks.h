#pragma once

// What the operator reads on standard error, in English, apart from the
// host's console text: one line per remark, "tavorin: " first, and at most
// one progress bar, which a remark clears before it prints. Standard error is
// written at once, unbuffered, so its lines stand in order between the host's.

#include <cstdint>

#include "store/console.h"

namespace tavorin {

// One line "tavorin: TEXT" on standard error; a line the same as the one
// before it is left out.
void Remark(const char* format, ...) TAVORIN_PRINTF(1, 2);
// A new run prints every line afresh.
void ForgetRemarks();

namespace progress_bar {

// Whether scans draw the bar, and the command it names; a run sets both at its
// start.
void Enable(bool enabled, const char* command);
inline bool enabled = false;

// A pass over `total` records of `what` (a file's name) begins; Step tells how
// far it got, End clears the bar. The bar redraws at most ten times a second.
void Begin(const char* what, std::uint64_t total);
void Redraw(std::uint64_t done);
void End();

// Looks at the clock only every 4096 records, so a pass costs nothing when
// no bar is drawn.
inline void Step(std::uint64_t done) {
  if (enabled && (done & 0xFFF) == 0) Redraw(done);
}

// A pass for the length of a scope.
class Pass {
 public:
  Pass(const char* what, std::uint64_t total) {
    if (enabled) Begin(what, total);
  }
  ~Pass() {
    if (enabled) End();
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
};

}  // namespace progress_bar

}  // namespace tavorin
