#include "store/data_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fat_host.h"
#include "support/run.h"

namespace tavorin::test {
namespace {

namespace fs = std::filesystem;

// Resolves names with the host's directory as the current one, learning the
// names as one run does.
class Resolver {
 public:
  std::string operator()(const Host& host, const std::string& name) {
    std::string path;
    Captured(host.dir(), [&] { path = names_.Resolve(io::PlatformOpener(), name); });
    return path;
  }

 private:
  DataNames names_;
};

std::string Joined(const std::string& dir, const std::string& file) {
  return (fs::path(dir) / file).string();
}

std::string WithoutSlash(std::string entry) {
  if (entry.ends_with('/')) entry.pop_back();
  return entry;
}

// Two entries whose names differ only in case, which a file system that
// ignores case cannot hold.
bool HasCaseTwins(const std::vector<std::string>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (SameNameIgnoringCase(WithoutSlash(entries[i]), WithoutSlash(entries[j]))) return true;
    }
  }
  return false;
}

// True when no entry is the file at `path` (in any case): the store creates it.
bool Created(const std::vector<std::string>& entries, const std::string& path) {
  return std::none_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    return SameNameIgnoringCase(fs::path(entry).make_preferred().string(), path);
  });
}

// Where the file system ignores case, any case of a name opens the entry the
// store looks for; a file it creates still takes its name's case from the
// host's system file.
void ExpectSameEntry(const std::string& resolved, const std::string& expected, bool created,
                     const char* what) {
  EXPECT_TRUE(SameNameIgnoringCase(resolved, expected)) << what << ": " << resolved;
  if (created) {
    EXPECT_EQ(fs::path(resolved).filename(), fs::path(expected).filename()) << what;
  }
}

TEST(DataNames, SameNameIgnoringCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"(tw)sysd", "(tw)sysd", true},
      {"(tw)sysd", "(TW)SYSD", true},
      {"(ix)b005", "(IX)b005", true},
      {"(ix)b005", "(ix)b006", false},
      {"(tw)sysd", "(tw)sys", false},
      {"(tw)sysd", "(tw)sysd ", false},
      {"[tw]sysd", "{tw}sysd", false},  // '[' and '{' lie 0x20 apart but are no letters
      {"@", "`", false},
      {"\xC1", "\xE1", false},  // a Latin-1 letter pair: bytes from 0x80 up compare exactly
      {"\x82\xA0", "\x82\xA0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(DataNames, FindsTheDirectoryAndFileWhoseNameDiffersOnlyInCase) {
  Resolver Resolved;
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* name;
    const char* dir;
    const char* file;
  };
  const Case cases[] = {
      {"names as spelled", {"sysdat/", "sysdat/(tw)sysd"}, "(tw)sysd", "sysdat", "(tw)sysd"},
      {"upper case", {"SYSDAT/", "SYSDAT/(TW)SYSD"}, "(tw)sysd", "SYSDAT", "(TW)SYSD"},
      {"mixed case", {"SysDat/", "SysDat/(Tw)BbSt"}, "(tw)bbst", "SysDat", "(Tw)BbSt"},
      {"the exact file wins",
       {"sysdat/", "sysdat/(TW)BBST", "sysdat/(tw)bbst", "sysdat/(Tw)bbst"},
       "(tw)bbst", "sysdat", "(tw)bbst"},
      {"the exact directory wins, even without the file",
       {"sysdat/", "SYSDAT/", "SYSDAT/(tw)bbst"}, "(tw)bbst", "sysdat", "(tw)bbst"},
      {"then the first in byte order",
       {"SYSDAT/", "SYSDAT/(tW)BBST", "SYSDAT/(tw)bBST", "SYSDAT/(Tw)bbst"},
       "(tw)bbst", "SYSDAT", "(Tw)bbst"},
      {"the first directory in byte order", {"sysDat/", "SYSDAT/", "SysDat/"}, "(tw)user",
       "SYSDAT", "(tw)user"},
      {"a file is no data directory", {"SYSDAT", "SysDat/", "SysDat/(TW)SYSD"}, "(tw)sysd",
       "SysDat", "(TW)SYSD"},
      {"a new file beside an upper-case system file", {"SYSDAT/", "SYSDAT/(TW)SYSD"},
       "(ix)b005", "SYSDAT", "(IX)B005"},
      {"a new file beside a lower-case system file",
       {"SYSDAT/", "SYSDAT/(tw)sysd", "SYSDAT/(TW)BBST", "SYSDAT/(IX)B004"}, "(ix)b005",
       "SYSDAT", "(ix)b005"},
      {"a new file beside a mixed-case system file", {"sysdat/", "sysdat/(TW)Sysd"},
       "(tv)undo", "sysdat", "(tv)undo"},
      {"a new file without a system file", {"SYSDAT/", "SYSDAT/(TW)BBST"}, "(tv)undo",
       "SYSDAT", "(tv)undo"},
      {"no data directory", {"data/"}, "(tw)sysd", "sysdat", "(tw)sysd"},
  };
  for (const Case& c : cases) {
    Host host;
    const bool ignores_case = IgnoresCase(host.dir());
    // Names that differ only in case are one there.
    if (ignores_case && HasCaseTwins(c.entries)) continue;
    fs::remove(host.dir() / "sysdat");
    MakeEntries(host.dir(), c.entries);
    const std::string expected = Joined(c.dir, c.file);
    if (ignores_case) {
      ExpectSameEntry(Resolved(host, c.name), expected, Created(c.entries, expected), c.what);
    } else {
      EXPECT_EQ(Resolved(host, c.name), expected) << c.what;
    }
  }
}

// The listings live from one lookup of the system file, which every command
// makes first, to the next.
TEST(DataNames, KnownNamesFollowFilesRenamedCreatedAndRemoved) {
  Resolver Resolved;
  Host host;
  if (IgnoresCase(host.dir())) GTEST_SKIP() << "names that differ only in case are one";
  fs::remove(host.dir() / "sysdat");
  MakeEntries(host.dir(), {"SYSDAT/", "SYSDAT/(TW)SYSD", "SYSDAT/(TW)BBST"});
  fs::path dir = host.dir() / "SYSDAT";
  EXPECT_EQ(Resolved(host, "(tw)bbst"), Joined("SYSDAT", "(TW)BBST"));
  fs::rename(dir / "(TW)BBST", dir / "(Tw)Bbst");
  EXPECT_EQ(Resolved(host, "(tw)bbst"), Joined("SYSDAT", "(Tw)Bbst"));
  EXPECT_EQ(Resolved(host, "(ix)b001"), Joined("SYSDAT", "(IX)B001"));
  MakeEntries(dir, {"(ix)B001"});
  EXPECT_EQ(Resolved(host, "(tw)sysd"), Joined("SYSDAT", "(TW)SYSD"));
  EXPECT_EQ(Resolved(host, "(ix)b001"), Joined("SYSDAT", "(ix)B001"));
  MakeEntries(dir, {"(ix)b001"});
  EXPECT_EQ(Resolved(host, "(ix)b001"), Joined("SYSDAT", "(ix)b001"));
  fs::remove(dir / "(ix)b001");
  fs::remove(dir / "(ix)B001");
  EXPECT_EQ(Resolved(host, "(ix)b001"), Joined("SYSDAT", "(IX)B001"));
}

}  // namespace
}  // namespace tavorin::test
