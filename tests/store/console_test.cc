#include "store/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/fatal.h"
#include "store/session.h"
#include "store/texts.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::test {
namespace {

class ConsoleTest : public StoreTest {};

constexpr LineFormat kChain{texts::kChainLine};
constexpr LineFormat kDeleted{texts::kChainDeletedLine};
constexpr LineFormat kMail{texts::kMailLine};
constexpr LineFormat kIndex{texts::kIndexLine};
constexpr LineFormat kOther{"%%%12lu|%u|%s%%\n"};

std::string Printf(const char* format, unsigned long a, unsigned long b, unsigned c, unsigned d,
                   unsigned long e, unsigned long f, unsigned long g) {
  std::vector<char> text(512);
  int n = std::snprintf(text.data(), text.size(), format, a, b, c, d, e, f, g);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

// Numbers at every edge of the widths and of the fast eight-digit path,
// through every progress format of the commands.
TEST_F(ConsoleTest, LineFormatsGiveExactlyPrintfsBytes) {
  const std::vector<std::uint32_t> numbers = {
      0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535, 99999, 100000, 999999, 1000000,
      1234567, 9999999, 10000000, 12345678, 99999999, 100000000, 123456789, 4294967295u};
  Host host;
  std::string expected;
  std::string out = Captured(host.dir(), [&](Session& session) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      std::uint32_t a = numbers[i];
      std::uint32_t b = numbers[(i + 5) % numbers.size()];
      std::uint32_t c = numbers[(i + 11) % numbers.size()];
      PrintProgress<kChain>(session, a, b, c, b, a, c, b);
      PrintProgress<kDeleted>(session, c, a, b, a, c, b, a);
      PrintProgress<kMail>(session, b, c, a, c);
      expected += Printf(texts::kChainLine.Host(), a, b, c, b, a, c, b);
      expected += Printf(texts::kChainDeletedLine.Host(), c, a, b, a, c, b, a);
      expected += Printf(texts::kMailLine.Host(), b, c, a, c, 0, 0, 0);
    }
  });
  EXPECT_EQ(out, expected);
}

// Every width on each side of the four- and eight-digit paths.
TEST_F(ConsoleTest, NumbersOfEveryWidthGivePrintfsBytes) {
  static constexpr char kWidths[] = "%u|%1u|%2u|%3u|%4u|%5u|%8u|%9u|%12u\n";
  static constexpr LineFormat kFormat{kWidths};
  const std::vector<std::uint32_t> numbers = {0,     1,      7,       10,       99,       100,
                                              999,   1000,   9999,    10000,    99999,    100000,
                                              12345, 999999, 9999999, 10000000, 99999999, 100000000,
                                              4294967295u};
  Host host;
  std::string expected;
  std::string out = Captured(host.dir(), [&](Session& session) {
    for (std::uint32_t n : numbers) {
      PrintProgress<kFormat>(session, n, n, n, n, n, n, n, n, n);
      std::vector<char> text(256);
      int size = std::snprintf(text.data(), text.size(), kWidths, n, n, n, n, n, n, n, n, n);
      expected.append(text.data(), static_cast<std::size_t>(size));
    }
  });
  EXPECT_EQ(out, expected);
}

TEST_F(ConsoleTest, LineFormatsPrintTextsPercentSignsAndWideFields) {
  const std::string caption(300, 'c');  // longer than any line the scans print
  Host host;
  std::string out = Captured(host.dir(), [&](Session& session) {
    PrintProgress<kIndex>(session, 1234567u, 7654321u, 150u, 65535u, "caption");
    PrintProgress<kIndex>(session, 1u, 2u, 3u, 4u, "");
    PrintProgress<kOther>(session, std::uint64_t{4294967295u} * 1000, 0u, caption.c_str());
  });
  std::vector<char> text(1024);
  std::string expected;
  int n = std::snprintf(text.data(), text.size(), texts::kIndexLine.Host(), 1234567ul, 7654321ul, 150u,
                        65535u, "caption");
  expected.append(text.data(), static_cast<std::size_t>(n));
  n = std::snprintf(text.data(), text.size(), texts::kIndexLine.Host(), 1ul, 2ul, 3u, 4u, "");
  expected.append(text.data(), static_cast<std::size_t>(n));
  // "%llu": where long has 32 bits, printf's "%lu" could not show the number.
  n = std::snprintf(text.data(), text.size(), "%%%12llu|%u|%s%%\n", 4294967295000ull, 0u,
                    caption.c_str());
  expected.append(text.data(), static_cast<std::size_t>(n));
  EXPECT_EQ(out, expected);
}

TEST_F(ConsoleTest, MutedProgressPrintsNoFormattedLine) {
  Host host;
  std::string out = Captured(host.dir(), [&](Session& session) {
    session.Speech().progress_muted = true;
    PrintProgress<kMail>(session, 1u, 2u, 3u, 4u);
    PrintLine(session, "after");
  });
  EXPECT_EQ(out, "after\n");
}

// A filter that keeps what it is given, and hands on nothing.
class KeepingFilter final : public ConsoleFilter {
 public:
  explicit KeepingFilter(std::string& seen) : seen_(seen) {}
  void Write(ConsoleOutput&, const char* bytes, std::size_t size) override {
    seen_.append(bytes, size);
  }
  void Flush(ConsoleOutput&) override {}

 private:
  std::string& seen_;
};

// Standard output is held back in a large buffer; what is held comes out in
// order, before the bytes of a filter set later and at a stop, and a line
// longer than the buffer comes out whole.
TEST_F(ConsoleTest, HeldOutputComesOutInOrderAtAStop) {
  Host host;
  std::string filtered;
  const std::string big(std::size_t{300} << 10, 'x');
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  int status = 0;
  const std::string out = Captured(host.dir(), [&](Session& capture) {
    // The program's own standard output, into the file of the capture.
    ::dup2(::fileno(capture.Output().Stream()), STDOUT_FILENO);
    Session session;
    try {
      PrintOwn(session, "first ");
      PrintLine(session, big.c_str());
      PrintLine(session, "held");
      session.Output().SetFilter(std::make_unique<KeepingFilter>(filtered));
      PrintLine(session, "to the filter");
      session.Output().SetFilter(nullptr);
      PrintLine(session, ("filter saw: " + filtered).c_str());
      FatalStop("stop");
    } catch (const Stop& stop) {
      status = EndAtStop(session, stop);
    }
    std::fflush(stdout);
  });
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "first " + big + "\nheld\nfilter saw: to the filter\n\nstop\n");
}

// A session that keeps its output prints nothing itself; another prints it
// later, in its order and its pieces.
TEST_F(ConsoleTest, KeptOutputPrintsLaterThroughAnotherSession) {
  Host host;
  const std::string both = Captured(host.dir(), [&](Session& session) {
    Session kept;
    kept.Output().Keep();
    PrintLine(kept, "one");
    PrintProgress<kMail>(kept, 1u, 2u, 3u, 4u);
    FlushConsole(kept);
    PrintLine(kept, "two");
    PrintLine(session, "before");
    PrintKept(session, kept.Output().TakeKept());
  });
  EXPECT_EQ(both, "before\none\n" + Printf(texts::kMailLine.Host(), 1, 2, 3, 4, 0, 0, 0) +
                      "two\n");
}

}  // namespace
}  // namespace tavorin::test
