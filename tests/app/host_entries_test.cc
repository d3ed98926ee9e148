// Every file a command opens or creates, replaced in turn by what a data file
// must never be: a FIFO, a directory, a socket, a device, a dangling link, a
// link to a directory and a link to a file outside sysdat. No run may hang
// (each has a time limit), none may write outside sysdat, and each ends as the
// host's own failure path for that file says: a file the command only opens
// behaves as if it were missing, one it creates when missing stops the run
// with the line of a file that cannot be created, and a journal in place of
// the journal stops every run with the line of a file that cannot be read.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "support/fault_run.h"
#include "support/host.h"
#include "support/monthly_fixture.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

enum class Kind { kFifo, kDirectory, kSocket, kDevice, kDanglingLink, kLinkToDirectory, kLinkOutside };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "a FIFO";
    case Kind::kDirectory:
      return "a directory";
    case Kind::kSocket:
      return "a socket";
    case Kind::kDevice:
      return "a device";
    case Kind::kDanglingLink:
      return "a dangling link";
    case Kind::kLinkToDirectory:
      return "a link to a directory";
    case Kind::kLinkOutside:
      return "a link to a file outside";
  }
  return "?";
}

constexpr int kTimedOut = 124;  // the status `timeout` gives a run it ended

// A run at the fixed clock of the fault binary, ended after 20 seconds.
RunResult RunLimited(const Host& host, const std::string& option) {
  RunResult run = RunProgram(host.dir(), "timeout", {"20", FAULT_BINARY, "count", "0", option});
  fs::remove(host.dir() / "writes.count");
  return run;
}

void MakeSocket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The null device, made anew where the system lets the test make devices.
bool MakeDevice(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Puts the entry at `path`; false when this system cannot make it here.
bool Make(const Host& host, Kind kind, const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  switch (kind) {
    case Kind::kFifo:
      return ::mkfifo(path.c_str(), 0666) == 0;
    case Kind::kDirectory:
      return fs::create_directory(path);
    case Kind::kSocket:
      MakeSocket(path);
      return fs::is_socket(path);
    case Kind::kDevice:
      return MakeDevice(path);
    case Kind::kDanglingLink:
      fs::create_symlink("nothing-here", path);
      return true;
    case Kind::kLinkToDirectory:
      fs::create_symlink(host.dir() / "outside-dir", path);
      return true;
    case Kind::kLinkOutside:
      fs::create_symlink(host.dir() / "outside-file", path);
      return true;
  }
  return false;
}

// Everything in the host's directory but sysdat: the targets of the links.
std::map<std::string, Bytes> Outside(const Host& host) {
  std::map<std::string, Bytes> found;
  for (auto it = fs::recursive_directory_iterator(host.dir()); it != fs::end(it); ++it) {
    const fs::path relative = fs::relative(it->path(), host.dir());
    if (relative == "sysdat") {
      it.disable_recursion_pending();
      continue;
    }
    found[relative.string()] = it->is_regular_file() ? ReadFile(it->path()) : Bytes{};
  }
  return found;
}

// sysdat without the entry under test, which is never read: a FIFO would
// block the test itself.
Files Without(const Host& host, const std::string& name) {
  Files files;
  for (const auto& entry : fs::directory_iterator(host.dir() / "sysdat")) {
    const std::string file = entry.path().filename().string();
    if (file != name) files[file] = ReadFile(entry.path());
  }
  return files;
}

Files Without(Files files, const std::string& name) {
  files.erase(name);
  return files;
}

struct Case {
  std::string option;
  std::string name;
  // The line that ends the run when the command creates the file if missing;
  // empty when the run must end as with the file missing.
  std::string stop;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.option << " " << c.name; }

class HostEntries : public ::testing::TestWithParam<Case> {};

TEST_P(HostEntries, AreRefusedWithoutWaitingAndNothingOutsideIsWritten) {
  const Case& c = GetParam();
  Host host;
  Generate(host, {"--headers", "40", "--files", "30", "--mails", "30", "--users", "8",
                  "--log", "10", "--seed", "5"});
  const Files original = host.Snapshot();
  // The targets: a file outside that holds the same bytes, so that a command
  // following the link would find a host file to write, and a directory.
  WriteFile(host.dir() / "outside-file",
            original.count(c.name) != 0 ? original.at(c.name) : Bytes(64, 0x5A));
  fs::create_directory(host.dir() / "outside-dir");
  const std::map<std::string, Bytes> outside = Outside(host);

  host.Remove(c.name);
  const RunResult missing = RunLimited(host, c.option);
  const Files missing_files = Without(host, c.name);

  for (Kind kind : {Kind::kFifo, Kind::kDirectory, Kind::kSocket, Kind::kDevice,
                    Kind::kDanglingLink, Kind::kLinkToDirectory, Kind::kLinkOutside}) {
    SCOPED_TRACE(std::string(KindName(kind)) + " in place of " + c.name);
    Restore(host, original);
    if (!Make(host, kind, host.Path(c.name))) continue;  // no device here
    const RunResult run = RunLimited(host, c.option);
    ASSERT_NE(run.status, kTimedOut) << "the run hung";
    EXPECT_EQ(Outside(host), outside);
    const fs::file_status left = fs::symlink_status(host.Path(c.name));
    EXPECT_NE(left.type(), fs::file_type::regular);
    if (c.stop.empty()) {
      EXPECT_EQ(run.status, missing.status);
      EXPECT_EQ(run.out, missing.out);
      EXPECT_EQ(Without(host, c.name), missing_files);
    } else {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(c.stop + "\n"), std::string::npos) << run.out;
      if (c.option == "-CHK") {
        EXPECT_EQ(Without(host, c.name), Without(original, c.name));
      }
    }
    fs::remove(host.Path(c.name));
  }
}

std::vector<Case> Cases() {
  const std::string index_stop = Sjis("(Vorn)Error > BBS Index ファイルが 開けません");
  // A journal is there, whatever it is, and no run writes while it cannot be
  // read; nor while anything but a file holds the place of the run's own
  // journal, under its name or its temporary one.
  const std::string journal_stop = Sjis("(Vorn)Error > (tv)undo ファイルを読み込めません");
  const std::string run_journal_stop = Sjis(
      "(Tavorin)Error > 中断された処理のジャーナルが使えません。ファイルは変更していません。");
  std::vector<Case> cases;
  for (const char* option : {"-RBC", "-RFC", "-RMC", "-MBI", "-CL2", "-MMU", "-CHK"}) {
    const std::string o = option;
    const bool indexes = o == "-RBC" || o == "-MBI" || o == "-CHK";
    for (const char* name : {"(tw)sysd", "(tw)user", "(tw)bbst", "(tw)fswt", "(tw)mail",
                             "(tw)urec", "(ix)b005", "(tv)undo", "(tv)undn", "(tv)jrnl",
                             "(tv)jrnn"}) {
      const std::string n = name;
      std::string stop;
      if (indexes && n.starts_with("(ix)")) stop = index_stop;
      if (n == "(tv)undo") stop = journal_stop;
      if (o != "-CHK" && n.starts_with("(tv)jrn")) stop = run_journal_stop;
      cases.push_back(Case{o, n, stop});
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.option.substr(1) + "_";
  for (char ch : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, HostEntries, ::testing::ValuesIn(Cases()), CaseName);

// A link to a regular file beside it in sysdat is a host file like any other:
// the run reads and writes its target exactly as it would the file itself.
TEST(HostLinks, ToARegularFileInSysdatAreFollowed) {
  for (const char* option : {"-RBC", "-MMU"}) {
    SCOPED_TRACE(option);
    Host host;
    Generate(host, {"--headers", "40", "--users", "8", "--seed", "6"});
    const Files original = host.Snapshot();
    const RunResult plain = RunLimited(host, option);
    Files done = host.Snapshot();
    Restore(host, original);
    fs::rename(host.Path("(tw)bbst"), host.Path("bbst.real"));
    fs::create_symlink("bbst.real", host.Path("(tw)bbst"));
    fs::rename(host.Path("(tw)user"), host.Path("user.real"));
    fs::create_symlink("user.real", host.Path("(tw)user"));
    const RunResult linked = RunLimited(host, option);
    EXPECT_EQ(linked.status, plain.status);
    EXPECT_EQ(linked.out, plain.out);
    EXPECT_TRUE(fs::is_symlink(host.Path("(tw)bbst")));
    EXPECT_EQ(host.Read("bbst.real"), done.at("(tw)bbst"));
    EXPECT_EQ(host.Read("user.real"), done.at("(tw)user"));
  }
}

#else

TEST(HostEntries, AreAPosixMatter) {
  GTEST_SKIP() << "FIFOs, sockets, device nodes and links among the host's files are made "
                  "with POSIX calls; the Windows build refuses what is no disk file by its type";
}

#endif

}  // namespace
}  // namespace tavorin::test
