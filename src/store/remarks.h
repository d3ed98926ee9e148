#pragma once

// What the operator reads on standard error, in English, apart from the
// host's console text: one line per remark, "tavorin: " first, and at most
// one progress bar, which a remark clears before it prints. Standard error is
// written at once, unbuffered, so its lines stand in order between the host's.

#include <chrono>
#include <cstdint>
#include <string>

#include "store/console.h"

namespace tavorin {

class Session;

// One line "tavorin: TEXT" on standard error; a line the same as the one the
// session said before it is left out. A session that keeps its output keeps
// the line with it.
void Remark(Session& session, const char* format, ...) TAVORIN_PRINTF(2, 3);
// The same for a whole line, "tavorin: " and its line feed included.
void RemarkLine(Session& session, const std::string& line);

namespace progress_bar {

using Clock = std::chrono::steady_clock;

// A run's bar: whether its scans draw one, the command it names, and the pass
// it shows; a run sets the first two at its start.
struct Bar {
  bool enabled = false;
  const char* command = "";
  const char* what = "";  // a file's name
  std::uint64_t total = 0;
  unsigned pass = 0;
  Clock::time_point began;
  Clock::time_point drawn;
  std::size_t shown = 0;  // the length of the bar on the screen, 0 for none
};

// A pass over `total` records of `what` begins; Step tells how far it got,
// End clears the bar. The bar redraws at most ten times a second.
void Begin(Bar& bar, const char* what, std::uint64_t total);
void Redraw(Bar& bar, std::uint64_t done);
void End(Bar& bar);

// Looks at the clock only every 4096 records, so a pass costs nothing when
// no bar is drawn.
inline void Step(Bar& bar, std::uint64_t done) {
  if (bar.enabled && (done & 0xFFF) == 0) Redraw(bar, done);
}

// A pass for the length of a scope.
class Pass {
 public:
  Pass(Bar& bar, const char* what, std::uint64_t total) : bar_(bar) {
    if (bar_.enabled) Begin(bar_, what, total);
  }
  ~Pass() {
    if (bar_.enabled) End(bar_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  Bar& bar_;
};

}  // namespace progress_bar

}  // namespace tavorin
