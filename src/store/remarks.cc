#include "store/remarks.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "store/session.h"

namespace tavorin {

namespace {

using progress_bar::Clock;

// Spaces over the bar, since not every terminal knows an erase sequence.
void ClearBar(progress_bar::Bar& bar) {
  if (bar.shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(bar.shown), "");
  std::fflush(stderr);
  bar.shown = 0;
}

// 99 gives "99 s"; 100 gives 100 / 60 = 1.67, printed as "2 min".
std::string Seconds(double seconds) {
  char text[32];
  if (seconds < 100) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  }
  return text;
}

}  // namespace

void Remark(Session& session, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line = "tavorin: ";
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    line += text;
  }
  va_end(again);
  line += '\n';
  RemarkLine(session, line);
}

// A run that meets the same failure in each of its steps names it once; a
// session that keeps its output leaves that to the one that prints it.
void RemarkLine(Session& session, const std::string& line) {
  if (session.Output().Keeping()) return session.Output().KeepRemark(line);
  if (line == session.LastRemark()) return;
  session.LastRemark() = line;
  ClearBar(session.ProgressBar());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace progress_bar {

void Begin(Bar& bar, const char* what, std::uint64_t total) {
  bar.what = what;
  bar.total = total;
  ++bar.pass;
  bar.began = Clock::now();
  bar.drawn = {};
  Redraw(bar, 0);
}

void Redraw(Bar& bar, std::uint64_t done) {
  const Clock::time_point now = Clock::now();
  if (bar.shown != 0 && now - bar.drawn < std::chrono::milliseconds(100)) return;
  bar.drawn = now;
  const double elapsed = std::chrono::duration<double>(now - bar.began).count();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const unsigned percent =
      bar.total == 0 ? 100 : static_cast<unsigned>(done * 100 / bar.total);
  std::string left = "?";
  if (rate > 0 && done <= bar.total) left = Seconds(static_cast<double>(bar.total - done) / rate);
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "tavorin: %s pass %u, %s: %3u%%, %.0f records/s, %s left",
                    bar.command, bar.pass, bar.what, percent, rate, left.c_str());
  if (length <= 0) return;
  const auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
  // The line is padded over a longer one drawn before it.
  const std::size_t shown = bar.shown;
  std::fprintf(stderr, "\r%s%*s", line, static_cast<int>(shown > size ? shown - size : 0), "");
  std::fflush(stderr);
  bar.shown = std::max(shown, size);
}

void End(Bar& bar) { ClearBar(bar); }

}  // namespace progress_bar

}  // namespace tavorin
