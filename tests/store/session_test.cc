#include "store/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatch.h"
#include "platform/file_io.h"
#include "support/fault_run.h"
#include "support/function_opener.h"
#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

// The platform's files, but the board headers refuse to open.
std::unique_ptr<io::File> RefuseBoardHeaders(const std::string& path, io::Mode mode) {
  if (fs::path(path).filename() == "(tw)bbst") {
    io::NoteFailure(path, io::Cause::kAccess);
    return nullptr;
  }
  return io::PlatformOpener().Open(path, mode);
}

RunResult RunIn(Session& session, const Host& host, const char* option) {
  const char* const argv[] = {"tavorin", option};
  int status = -1;
  const std::string out =
      Captured(session, host.dir(), [&] { status = RunTavorin(session, 2, argv); });
  return {status, out};
}

// A session over an opener that fails one call stops its own run; a session
// made beside it runs the same host as a fresh process does, with nothing of
// the failed run (its open files, its failure, the names it learnt) left over
// and nothing reset in between.
TEST(Session, ARunOverAFailingOpenerLeavesNothingToTheSessionBesideIt) {
  FunctionOpener refusing{RefuseBoardHeaders, RemovePlatform, SyncPlatform};
  Session failing(refusing);
  Session plain;
  Host host;
  Host twin;
  Generate(host, {"--headers", "40", "--seed", "24"});
  Generate(twin, {"--headers", "40", "--seed", "24"});
  const auto before = host.Snapshot();

  const RunResult refused = RunIn(failing, host, "-RBC");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("(tw)bbst"), std::string::npos) << refused.out;
  EXPECT_EQ(host.Snapshot(), before);

  const RunResult run = RunIn(plain, host, "-RBC");
  const RunResult expected = RunBinary(twin.dir(), {"-RBC"});
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(host.Snapshot(), twin.Snapshot());
}

}  // namespace
}  // namespace tavorin::test
