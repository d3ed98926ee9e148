/*
 * Drives the rollback journal through a small scripted repair on an in-memory disk, ends that
 * repair at each counted call in turn, and checks that Rollback restores the disk it started from.
 * Run makes the same changes with or without a Journal, so the plain run gives the bytes the
 * journaled one must reach. MemoryFiles holds the state they share: named nodes and a call budget,
 * which has to be lifted before the recovering call. Later tests damage the journal, the kept undo
 * or the host and expect a refusal that writes nothing. The last two tests put the store's real
 * cache over a Journal on a host directory, linked by two globals that the fixture resets.
 */
#include "store/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/user_file.h"
#include "support/function_opener.h"
#include "support/host.h"
#include "support/run.h"
#include "support/store_fixture.h"

namespace tavorin::rollback {
namespace {

// Files in memory that remember what was synced, so that a test can end a
// run by a kill (the writes made stay) or by a power cut (only what was
// synced stays). Every write, sync, removal, rename and resize counts
// against a budget; the call that finds it spent throws, as if the process
// ended there.
struct Killed {};
// Large enough that no run here uses it up, so a budget of this size serves only as a counter:
// what is missing from it afterwards is the number of calls made.
constexpr std::int64_t kPlenty = std::int64_t{1} << 40;

// Handles and the name table share a node, so a handle goes on working after its name is removed,
// renamed or given to a new file.
struct Node {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> synced;
};

using Disk = std::map<std::string, std::vector<std::uint8_t>>;

class MemoryFiles;

// Keeps a reference to its MemoryFiles for the budget, so the MemoryFiles must outlive every
// handle it gave out. Reads, Size and Close are free; WriteAt and Sync spend a call.
class MemoryFile final : public io::File {
 public:
  MemoryFile(MemoryFiles& files, std::shared_ptr<Node> node) : files_(files), node_(std::move(node)) {}
  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    const std::vector<std::uint8_t>& bytes = node_->bytes;
    // A read at or past the end gives a count of 0, and one that crosses the end a short count: 20
    // bytes asked at offset 90 of a 100-byte file give 10. The check also keeps the subtraction
    // below from wrapping.
    if (offset >= bytes.size()) return {0, false};
    const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    return {count, false};
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override;
  io::SizeResult Size() override { return {node_->bytes.size(), false}; }
  io::Status Sync() override;
  io::LockResult Lock(bool) override { return io::LockResult::kUnsupported; }
  io::Status Close() override { return true; }

 private:
  MemoryFiles& files_;
  std::shared_ptr<Node> node_;
};

// Names are durable at once: creating, removing and renaming act on the table, which a power cut
// leaves alone. Only contents can be lost, so a file created and written but never synced comes
// back empty, not missing.
class MemoryFiles final : public Files {
 public:
  explicit MemoryFiles(const Disk& disk) {
    // The starting bytes count as already synced, so a power cut before the first write changes
    // nothing.
    for (const auto& [name, bytes] : disk) names_[name] = std::make_shared<Node>(Node{bytes, bytes});
  }
  void Spend() {
    // A budget of 3 lets three calls through and throws at the fourth. The count passes to -1 as
    // it throws, so calls made while the stack unwinds do not throw a second time, which would end
    // the whole test program.
    if (budget_ && (*budget_)-- == 0) throw Killed{};
  }
  void SetBudget(std::optional<std::int64_t> budget) { budget_ = budget; }
  // With no budget set this gives 0; otherwise it must get the same start value that SetBudget was
  // given.
  std::int64_t spent_from(std::int64_t start) const { return start - budget_.value_or(start); }

  Opened Open(const std::string& name, io::Mode mode) override {
    auto it = names_.find(name);
    // Opening an existing file is free and does not count as a point where a kill can land; a
    // missing one is reported as kNotFound, without creating it.
    if (mode == io::Mode::kRead || mode == io::Mode::kUpdate) {
      if (it == names_.end()) return {nullptr, io::Cause::kNotFound};
      return {std::make_unique<MemoryFile>(*this, it->second)};
    }
    // Refused before Spend, so a failed kCreateNew costs nothing. Any other creating mode gives
    // the name a fresh empty node, while handles to the old node keep the old bytes.
    if (it != names_.end() && mode == io::Mode::kCreateNew) return {nullptr, io::Cause::kExists};
    Spend();
    auto node = std::make_shared<Node>();
    names_[name] = node;
    return {std::make_unique<MemoryFile>(*this, node)};
  }
  io::Status Remove(const std::string& name) override {
    Spend();
    return names_.erase(name) == 1 ? io::Status(true) : io::Status(io::Cause::kNotFound);
  }
  io::Status Rename(const std::string& from, const std::string& to) override {
    Spend();
    auto it = names_.find(from);
    if (it == names_.end()) return io::Status(io::Cause::kNotFound);
    // Replaces whatever stood under the new name. The node moves with its synced bytes, so
    // renaming does not make unsynced contents durable.
    names_[to] = it->second;
    names_.erase(from);
    return true;
  }
  io::Status Resize(const std::string& name, std::uint64_t size) override {
    Spend();
    auto it = names_.find(name);
    if (it == names_.end()) return io::Status(io::Cause::kNotFound);
    it->second->bytes.resize(size);
    // A resize is durable at once and takes along any earlier unsynced writes to the same file.
    // Growing fills with zeros.
    it->second->synced = it->second->bytes;
    return true;
  }
  void SyncDirectory(const std::string&) override {}

  // Every file as it stands; after a power cut, as it was last synced.
  Disk Now() const {
    Disk disk;
    for (const auto& [name, node] : names_) disk[name] = node->bytes;
    return disk;
  }
  void PowerCut() {
    // Works on the nodes themselves, so handles still open see the cut contents too.
    for (auto& [name, node] : names_) node->bytes = node->synced;
  }
  // Direct access for a test that damages a file: it spends no budget and leaves the synced copy
  // as it was. The name must exist, since at() throws otherwise.
  std::vector<std::uint8_t>& Bytes(const std::string& name) { return names_.at(name)->bytes; }

 private:
  std::map<std::string, std::shared_ptr<Node>> names_;
  std::optional<std::int64_t> budget_;
};

io::Status MemoryFile::WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  // Spending comes before any byte moves, so a kill leaves a write wholly undone and never half
  // made. A write past the end fills the gap with zeros: 10 bytes at 4100 of a 4096-byte file make
  // it 4110 long with four zeros between.
  files_.Spend();
  std::vector<std::uint8_t>& bytes = node_->bytes;
  if (bytes.size() < offset + size) bytes.resize(offset + size);
  std::memcpy(bytes.data() + offset, buffer, size);
  return true;
}

io::Status MemoryFile::Sync() {
  files_.Spend();
  node_->synced = node_->bytes;
  return true;
}

const Names kJournal{"sysdat/(tv)jrnl", "sysdat/(tv)jrnn"};
const std::string kUndo = "undo-file";

// Since 7 is odd, any 256 bytes in a row are all different, so data put back at a slightly wrong
// offset shows up. With seed 1 the first two bytes are 0xA4 and 0xAD.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7 + seed));
  return bytes;
}

// The 40000 bytes of the second file are 200 records of 200 bytes, the layout that Repair changes.
Disk Host() {
  return Disk{{"sysdat/(tw)sysd", Pattern(4096, 1)},
              {"sysdat/(tw)bbst", Pattern(40000, 2)},
              {"sysdat/(tw)gmrs", Pattern(700, 3)}};
}

// Takes the disk by value, so the caller's copy stays whole; a name that is not there is no error.
Disk Without(Disk disk, const std::string& name) {
  disk.erase(name);
  return disk;
}

// What a repair does below the cache: lines of 32 KiB written back whole
// with a few links changed in each 200-byte record, some lines written back
// twice, the file grown, a summary rewritten, an index file created and
// written, a file removed.
class Run {
 public:
  // A null journal means the plain run, straight on the files. Both kinds go through the same
  // Repair, so a difference in the result can only come from the journal.
  Run(Files& files, Journal* journal) : files_(files), journal_(journal) {}

  void Repair() {
    std::unique_ptr<io::File> sysd = OpenForUpdate("sysdat/(tw)sysd");
    std::unique_ptr<io::File> bbst = OpenForUpdate("sysdat/(tw)bbst");
    std::vector<std::uint8_t> lines(40000);
    ASSERT_EQ(bbst->ReadAt(0, lines.data(), lines.size()).count, lines.size());
    for (std::size_t record = 0; record < 200; record += 3) {
      // Bytes 10 and 11 of every third record change side by side and byte 40 apart from them, so
      // a record gives two separate runs of changes. Record 3, for example, changes at 610, 611
      // and 640.
      lines[record * 200 + 10] ^= 0x5A;
      lines[record * 200 + 11] ^= 0x01;
      lines[record * 200 + 40] = 0;
    }
    WriteLines(*bbst, lines);
    // The second pass changes some of the same bytes again.
    for (std::size_t record = 0; record < 200; record += 6) lines[record * 200 + 11] ^= 0x10;
    // Written over lines already given to the journal once. Byte 11 of record 0 is now its first
    // value with 0x11 flipped, and a rollback must return to the first value, not to the one
    // between the passes.
    WriteLines(*bbst, lines);
    const std::vector<std::uint8_t> grown(1000, 0x3C);
    // Starts exactly at the old end, so the file grows to 41000 bytes and a rollback has to
    // shorten it again.
    ASSERT_TRUE(bbst->WriteAt(40000, grown.data(), grown.size()));
    const std::uint8_t summary[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(sysd->WriteAt(900, summary, sizeof summary));
    // Only this file is synced by the run itself; the bytes of the other are left unsynced, which
    // matters for the power cut.
    ASSERT_TRUE(sysd->Sync());
    ASSERT_TRUE(bbst->Close());
    ASSERT_TRUE(sysd->Close());
    std::unique_ptr<io::File> index = Create("sysdat/(ix)b000");
    const std::vector<std::uint8_t> entries = Pattern(3000, 9);
    ASSERT_TRUE(index->WriteAt(0, entries.data(), entries.size()));
    ASSERT_TRUE(index->Close());
    ASSERT_TRUE(Remove("sysdat/(tw)gmrs"));
  }

 private:
  std::unique_ptr<io::File> OpenForUpdate(const std::string& name) {
    Opened opened = files_.Open(name, io::Mode::kUpdate);
    if (journal_ == nullptr) return std::move(opened.file);
    // The journal takes over the opened handle, so every later write and sync of this file passes
    // through it.
    return journal_->Wrap(name, std::move(opened.file));
  }
  std::unique_ptr<io::File> Create(const std::string& name) {
    Opened opened = journal_ != nullptr ? journal_->Create(name, io::Mode::kCreateNew)
                                        : files_.Open(name, io::Mode::kCreateNew);
    return std::move(opened.file);
  }
  io::Status Remove(const std::string& name) {
    return journal_ != nullptr ? journal_->Remove(name) : files_.Remove(name);
  }
  static void WriteLines(io::File& file, const std::vector<std::uint8_t>& bytes) {
    // 40000 bytes go out as one line of 32768 and a last one of 7232.
    for (std::size_t at = 0; at < bytes.size(); at += 32768) {
      const std::size_t size = std::min<std::size_t>(32768, bytes.size() - at);
      ASSERT_TRUE(file.WriteAt(at, bytes.data() + at, size));
    }
  }

  Files& files_;
  Journal* journal_;
};

// The disk that a finished run must leave, made by the plain run from the same start.
Disk After() {
  MemoryFiles files(Host());
  Run(files, nullptr).Repair();
  return files.Now();
}

// A journaled run, held writes bounded low so that it commits several batches.
void JournaledRun(MemoryFiles& files, bool keep) {
  // Lives only inside this function, so a kill destroys the journal object on the way out and
  // recovery has nothing but the files to go by.
  Journal journal(files, kJournal, 8192);
  Run(files, &journal).Repair();
  if (keep) {
    ASSERT_TRUE(journal.FinishKeeping(kUndo));
  } else {
    ASSERT_TRUE(journal.Finish());
  }
}

// Calls of a whole run that a kill can stop at.
std::int64_t CallsOfRun(bool keep) {
  MemoryFiles files(Host());
  // Counts by running to the end on a budget that is never reached. The run is deterministic, so
  // call k here is call k in every later run.
  files.SetBudget(kPlenty);
  JournaledRun(files, keep);
  return files.spent_from(kPlenty);
}

// The host after a run killed at its call `k`, with or without a power cut.
MemoryFiles KilledHost(std::int64_t k, bool power_cut) {
  MemoryFiles files(Host());
  files.SetBudget(k);
  try {
    // The budget of k lets k calls through and ends the run at the next; the handles and the
    // journal are gone before the catch.
    JournaledRun(files, false);
  } catch (const Killed&) {
  }
  // Lifted so that the recovery that follows runs unhindered, unless the test sets a budget of its
  // own.
  files.SetBudget(std::nullopt);
  if (power_cut) files.PowerCut();
  return files;
}

TEST(RollbackTest, WholeRunLeavesNoJournalAndTheBytesOfThePlainRun) {
  MemoryFiles files(Host());
  JournaledRun(files, false);
  // Whole disks are compared, names included, so a leftover journal would fail the test as an
  // extra entry.
  EXPECT_EQ(files.Now(), After());
}

TEST(RollbackTest, RunKilledAtAnyCallRollsBackToTheHostBeforeIt) {
  const std::int64_t calls = CallsOfRun(false);
  // Guards the loops below against passing because there was almost nothing to kill.
  ASSERT_GT(calls, 20);
  for (bool power_cut : {false, true}) {
    for (std::int64_t k = 0; k < calls; ++k) {
      MemoryFiles files = KilledHost(k, power_cut);
      const Result result = Rollback(files, kJournal);
      // Only refusal and failure are ruled out, because a kill early enough leaves no journal and
      // so nothing to roll back; the comparison of the disks decides the rest.
      ASSERT_NE(result.outcome, Outcome::kRefused) << k << " " << ProblemText(result.problem);
      ASSERT_NE(result.outcome, Outcome::kFailed) << k;
      // A stray temporary journal of a kill before the first commit is harmless.
      EXPECT_EQ(Without(files.Now(), kJournal.temporary), Host()) << "killed at " << k << (power_cut ? " with power cut" : "");
    }
  }
}

TEST(RollbackTest, RollbackKilledAtAnyCallCompletesWhenRunAgain) {
  const std::int64_t calls = CallsOfRun(false);
  // One kill early, one late and one just short of the end, to give rollbacks of different
  // lengths.
  for (std::int64_t k : {calls / 3, calls * 2 / 3, calls - 2}) {
    // A first rollback of the same killed host only counts its calls. The loop then builds that
    // host anew for each j, as a rollback changes it.
    MemoryFiles probe = KilledHost(k, false);
    probe.SetBudget(kPlenty);
    ASSERT_EQ(Rollback(probe, kJournal).outcome, Outcome::kDone) << k;
    const std::int64_t rollback_calls = probe.spent_from(kPlenty);
    for (std::int64_t j = 0; j < rollback_calls; ++j) {
      MemoryFiles files = KilledHost(k, false);
      files.SetBudget(j);
      try {
        static_cast<void>(Rollback(files, kJournal));
      } catch (const Killed&) {
      }
      files.SetBudget(std::nullopt);
      // The second attempt meets a host that is partly put back, and must accept both the bytes
      // already restored and those still changed.
      const Result again = Rollback(files, kJournal);
      ASSERT_NE(again.outcome, Outcome::kRefused) << k << "/" << j << " " << ProblemText(again.problem);
      EXPECT_EQ(Without(files.Now(), kJournal.temporary), Host()) << k << "/" << j;
    }
  }
}

// The hot journal of a run killed just before it finished, and the host.
MemoryFiles HotJournal() { return KilledHost(CallsOfRun(false) - 1, false); }

// One way to spoil the journal and the answer Rollback must give to it.
struct Damage {
  const char* what;
  std::size_t at;      // from the start, or from the end where `from_end`
  bool from_end;
  bool cut;            // cut the file there, else flip the byte there
  Outcome outcome;
  Problem problem;
};

TEST(RollbackTest, DamagedJournalIsRefusedWithItsReasonAndNothingWritten) {
  // The committed end is read from the journal's own header, eight bytes from offset 12, lowest
  // first: 0x10 0x27 and six zeros would give 10000. The cases need it to hit bytes that count, as
  // the journal may go on past that end.
  const std::size_t committed = [] {
    MemoryFiles files = HotJournal();
    const std::vector<std::uint8_t>& j = files.Bytes(kJournal.path);
    std::size_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | j[12 + i];
    return value;
  }();
  // The header takes 48 bytes, so a cut at 48 leaves it whole with no records, and byte 48 is the
  // first of the records. Flipping 0x20 in byte 13 moves the committed end by 8192, yet kHeaderSum
  // is expected: the sum must be checked before the end is used.
  const Damage cases[] = {
      {"cut inside the header", 20, false, true, Outcome::kRefused, Problem::kCut},
      {"cut after the header", 48, false, true, Outcome::kRefused, Problem::kCut},
      {"cut inside the records", committed / 2, false, true, Outcome::kRefused, Problem::kCut},
      {"cut at the last record's last byte", committed - 1, false, true, Outcome::kRefused, Problem::kCut},
      {"flipped magic", 2, false, false, Outcome::kRefused, Problem::kNoHeader},
      {"flipped flags", 10, false, false, Outcome::kRefused, Problem::kHeaderSum},
      {"flipped committed end", 13, false, false, Outcome::kRefused, Problem::kHeaderSum},
      {"flipped header checksum", 45, false, false, Outcome::kRefused, Problem::kHeaderSum},
      {"flipped first record", 48, false, false, Outcome::kRefused, Problem::kRecordsSum},
      {"flipped original byte", committed / 2, false, false, Outcome::kRefused, Problem::kRecordsSum},
      {"flipped last committed byte", committed - 1, false, false, Outcome::kRefused, Problem::kRecordsSum},
  };
  for (const Damage& damage : cases) {
    MemoryFiles files = HotJournal();
    std::vector<std::uint8_t>& journal = files.Bytes(kJournal.path);
    const std::size_t at = damage.from_end ? journal.size() - damage.at : damage.at;
    if (damage.cut) {
      journal.resize(at);
    } else {
      journal[at] ^= 0x20;
    }
    // Taken after the damage, so that the comparison shows what Rollback wrote and not what the
    // test did.
    const Disk before = files.Now();
    const Result result = Rollback(files, kJournal);
    EXPECT_EQ(result.outcome, damage.outcome) << damage.what;
    EXPECT_EQ(result.problem, damage.problem) << damage.what << ": " << ProblemText(result.problem);
    EXPECT_EQ(files.Now(), before) << damage.what;
  }
}

TEST(RollbackTest, JournalOfTheMonthlyRunsOwnFormatIsNoJournalOfThisOne) {
  MemoryFiles files = HotJournal();
  std::vector<std::uint8_t>& journal = files.Bytes(kJournal.path);
  // Eight bytes over the start of an otherwise whole header. The header sum no longer fits either,
  // so the expected kNoHeader requires the magic to be compared first.
  const std::uint8_t earlier[] = {'(', 't', 'v', ')', 'u', 'n', 'd', '2'};
  std::copy(std::begin(earlier), std::end(earlier), journal.begin());
  const Disk before = files.Now();
  EXPECT_EQ(Rollback(files, kJournal).problem, Problem::kNoHeader);
  EXPECT_EQ(files.Now(), before);
}

TEST(RollbackTest, BatchThatNeverCommittedIsIgnored) {
  MemoryFiles files = HotJournal();
  std::vector<std::uint8_t>& journal = files.Bytes(kJournal.path);
  journal.insert(journal.end(), {4, 0, 0, 9, 9, 9, 9});  // half a record past the committed end
  EXPECT_EQ(Rollback(files, kJournal).outcome, Outcome::kDone);
  // Compared without leaving out any name, so the rollback must also have removed the journal with
  // its tail.
  EXPECT_EQ(files.Now(), Host());
}

TEST(RollbackTest, HostChangedSinceTheKilledRunIsRefused) {
  // For kChanged an `at` of 0 means cutting the file to 100 bytes, any other value the byte to
  // flip; kFileMissing removes the file and ignores `at`.
  struct Change {
    const char* what;
    std::string name;
    std::size_t at;
    Problem problem;
  };
  const Change changes[] = {
      {"a byte the run changed", "sysdat/(tw)bbst", 10, Problem::kChanged},
      {"a file it names cut short", "sysdat/(tw)sysd", 0, Problem::kChanged},
      {"a file it names gone", "sysdat/(tw)bbst", 0, Problem::kFileMissing},
  };
  for (const Change& change : changes) {
    MemoryFiles files = HotJournal();
    if (change.problem == Problem::kFileMissing) {
      ASSERT_TRUE(files.Remove(change.name));
    } else if (change.at == 0) {
      files.Bytes(change.name).resize(100);
    } else {
      files.Bytes(change.name)[change.at] ^= 0xFF;
    }
    const Disk before = files.Now();
    const Result result = Rollback(files, kJournal);
    EXPECT_EQ(result.outcome, Outcome::kRefused) << change.what;
    // The checks must come before the first write: one file that does not match stops the rollback
    // of all of them.
    EXPECT_EQ(result.problem, change.problem) << change.what;
    EXPECT_EQ(result.name, change.name) << change.what;
    EXPECT_EQ(files.Now(), before) << change.what;
  }
}

TEST(RollbackTest, UndoPutsBackEveryByteFromBeforeTheRun) {
  MemoryFiles files(Host());
  JournaledRun(files, true);
  EXPECT_EQ(Without(files.Now(), kUndo), After());
  EXPECT_EQ(Inspect(files, kUndo).outcome, Outcome::kDone);
  // Undoing is itself journaled under kJournal, and the last comparison shows that this journal is
  // gone again afterwards. Only the undo file stays.
  const Result result = ApplyUndo(files, kUndo, kJournal);
  EXPECT_EQ(result.outcome, Outcome::kDone) << ProblemText(result.problem);
  EXPECT_EQ(Without(files.Now(), kUndo), Host());
}

TEST(RollbackTest, UndoRefusesAHostChangedSinceTheRunNamingWhatDiffers) {
  struct Change {
    const char* what;
    std::string name;
    std::size_t at;
    std::uint64_t offset;  // reported
  };
  // Record 3 changed bytes 610 and 611 as one range, so damage at 611 is reported at the range's
  // start, 610. Damage outside the recorded ranges, or in a file the run created, is noticed but
  // has no place to name, and the offset is all ones.
  const Change changes[] = {
      {"a byte the run changed", "sysdat/(tw)bbst", 611, 610},
      {"a byte the run left", "sysdat/(tw)bbst", 5, ~std::uint64_t{0}},
      {"a file it created", "sysdat/(ix)b000", 7, ~std::uint64_t{0}},
  };
  for (const Change& change : changes) {
    MemoryFiles files(Host());
    JournaledRun(files, true);
    files.Bytes(change.name)[change.at] ^= 0x80;
    const Disk before = files.Now();
    const Result result = ApplyUndo(files, kUndo, kJournal);
    EXPECT_EQ(result.outcome, Outcome::kRefused) << change.what;
    EXPECT_EQ(result.problem, Problem::kChanged) << change.what;
    EXPECT_EQ(result.name, change.name) << change.what;
    EXPECT_EQ(result.offset, change.offset) << change.what;
    EXPECT_EQ(files.Now(), before) << change.what;
  }
  MemoryFiles files(Host());
  JournaledRun(files, true);
  const Disk left = files.Now();
  // The run removed this file, so putting it back would overwrite the one that now stands there.
  static_cast<void>(files.Open("sysdat/(tw)gmrs", io::Mode::kCreate));
  EXPECT_EQ(ApplyUndo(files, kUndo, kJournal).problem, Problem::kFileThere);
  std::vector<std::uint8_t>& undo = files.Bytes(kUndo);
  undo[undo.size() - 3] ^= 1;
  // The file that caused kFileThere is still present, so this answer requires the undo's own sum
  // to be checked before the host is looked at.
  EXPECT_EQ(ApplyUndo(files, kUndo, kJournal).problem, Problem::kUndoSum);
}

TEST(RollbackTest, UndoKilledAtAnyCallCompletesWhenGivenAgain) {
  MemoryFiles probe(Host());
  JournaledRun(probe, true);
  // Saved before the probe's undo changes the disk; every round of the loop starts from it, with
  // its bytes taken as synced.
  const Disk left = probe.Now();
  probe.SetBudget(kPlenty);
  ASSERT_EQ(ApplyUndo(probe, kUndo, kJournal).outcome, Outcome::kDone);
  const std::int64_t calls = probe.spent_from(kPlenty);
  for (std::int64_t k = 0; k < calls; ++k) {
    MemoryFiles files(left);
    files.SetBudget(k);
    try {
      static_cast<void>(ApplyUndo(files, kUndo, kJournal));
    } catch (const Killed&) {
    }
    files.SetBudget(std::nullopt);
    const Result again = ApplyUndo(files, kUndo, kJournal);
    // Unlike the rollback test this demands kDone for each k, even where the kill came at the
    // undo's last call.
    ASSERT_EQ(again.outcome, Outcome::kDone) << k << " " << ProblemText(again.problem);
    EXPECT_EQ(Without(Without(files.Now(), kUndo), kJournal.temporary), Host()) << k;
  }
}

TEST(RollbackTest, UndoOfAJournalLeftByAnUnfinishedRunIsRefused) {
  MemoryFiles files = HotJournal();
  ASSERT_TRUE(files.Rename(kJournal.path, kUndo));
  // The name is the right one and the journal is whole, so the refusal has to come from what the
  // journal says about itself.
  EXPECT_EQ(ApplyUndo(files, kUndo, kJournal).problem, Problem::kNotUndo);
}

// A repair's pattern over a large file: scattered links of a few bytes,
// some next to each other, some a few bytes apart.
TEST(RollbackTest, JournalHoldsTheChangedBytesAndSixteenBytesARange) {
  const std::size_t size = 1 << 20;
  MemoryFiles files(Disk{{"bbst", Pattern(size, 4)}});
  std::vector<std::uint8_t> now = Pattern(size, 4);
  // Record 0 changes bytes 70, 74, 75 and 120: four bytes in three ranges, for which the bound
  // allows 4 + 3 * 16 = 52 bytes.
  for (std::size_t record = 0; record * 200 + 200 <= size; ++record) {
    const std::size_t at = record * 200;
    if (record % 2 == 0) now[at + 70] ^= 0x11;
    if (record % 3 == 0) {
      now[at + 74] ^= 0x22;
      now[at + 75] ^= 0x33;
    }
    if (record % 5 == 0) now[at + 120] = static_cast<std::uint8_t>(~now[at + 120]);
  }
  Journal journal(files, Names{"j", "jn"}, 1 << 18);
  Opened opened = files.Open("bbst", io::Mode::kUpdate);
  std::unique_ptr<io::File> file = journal.Wrap("bbst", std::move(opened.file));
  for (std::size_t at = 0; at < size; at += 32768) ASSERT_TRUE(file->WriteAt(at, now.data() + at, 32768));
  // Brings the held writes down, so that the journal has its full size and the file its new bytes
  // when both are checked below.
  ASSERT_TRUE(file->Sync());
  const std::vector<std::uint8_t> was = Pattern(size, 4);
  std::size_t changed = 0;
  std::size_t ranges = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (was[i] == now[i]) continue;
    ++changed;
    // A range starts at a changed byte whose neighbour before it is unchanged, and again at each
    // multiple of 512, so the bound also leaves room for a run split there.
    if (i == 0 || was[i - 1] == now[i - 1] || i % 512 == 0) ++ranges;
  }
  const std::size_t header_and_file = 48 + 13 + 4;
  EXPECT_LE(journal.Bytes(), header_and_file + changed + 16 * ranges);
  EXPECT_EQ(files.Bytes("bbst"), now);
  ASSERT_TRUE(file->Close());
  ASSERT_TRUE(journal.Finish());
}

}  // namespace
}  // namespace tavorin::rollback

// The store's own cache over the journal, on a host directory: the cache
// writes lines back, reads them again and grows the file, and the layer
// below must show it every byte it wrote; a write that fails part-way
// leaves a journal that puts the file back.
namespace tavorin::test {
namespace {

// The opener below is a plain function of path and mode, so it finds the journal here. A test must
// set it before the session opens a file for update.
rollback::Journal* journal_in_use = nullptr;
std::int64_t writes_left = -1;  // the data writes that still reach the disk; -1: all

// A platform file whose writes fail from the one the test names on, as
// from a disk that went away: nothing written after it reaches the file.
class FailingFile final : public io::ForwardingFile {
 public:
  using ForwardingFile::ForwardingFile;
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    // The count stays at 0 once reached, so every later write fails as well. A negative count is
    // never lowered and lets all writes through.
    if (writes_left == 0) return io::Status(io::Cause::kIo);
    if (writes_left > 0) --writes_left;
    return Inner().WriteAt(offset, buffer, size);
  }
};

std::unique_ptr<io::File> OpenJournaled(const std::string& path, io::Mode mode) {
  std::unique_ptr<io::File> file = io::OpenPlatformFile(path, mode);
  // Only files opened for update are journaled; a failed open is passed on as null for the store
  // to handle.
  if (file == nullptr || mode != io::Mode::kUpdate) return file;
  // The failing file sits below the journal's layer, so the failure strikes data writes on their
  // way to the disk, while the journal's own writes go through another opener.
  return journal_in_use->Wrap(path, std::make_unique<FailingFile>(std::move(file)));
}

FunctionOpener journaled_opener{OpenJournaled, RemovePlatform, SyncPlatform};

class JournaledStoreTest : public ::testing::Test {
 protected:
  // Runs even when an assertion left the test early, so no later test sees a pointer to a
  // destroyed journal.
  void TearDown() override {
    journal_in_use = nullptr;
    writes_left = -1;
  }
};

TEST_F(JournaledStoreTest, CacheOverTheJournalSeesItsWritesAndAFailedRunRollsBack) {
  const Bytes users = Ramp(150000, 3);
  rollback::OpenerFiles files(io::PlatformOpener());
  for (std::int64_t fail_at : {-1, 0, 1, 3, 7, 20, 60}) {
    Host host;
    host.Write("(tw)user", users);
    const rollback::Names names{(host.dir() / "sysdat" / "(tv)jrnl").string(),
                                (host.dir() / "sysdat" / "(tv)jrnn").string()};
    rollback::Journal journal(files, names, 1 << 16);
    journal_in_use = &journal;
    writes_left = fail_at;
    Bytes model = users;
    bool stopped = false;
    {
      // The session ends with this block, so its files are gone before the journal is finished or
      // the host rolled back.
      Session run(journaled_opener);
      Captured(host.dir(), [&] {
        try {
          ASSERT_EQ(UserFileOpen(run), 0);
          EXPECT_EQ(ScatterTransfers(run, FileId::kUser, model, 25), 0u) << fail_at;
          UserFileClose(run);
        } catch (const Stop&) {
          stopped = true;
          // The journal is given up first, so that it is no longer in use when the streams close.
          journal.Abandon();
          CloseAllStreams(run);
        }
      });
    }
    // Decided by what happened and not by fail_at, since a run may end before it has used up a
    // larger count.
    if (!stopped) {
      ASSERT_TRUE(journal.Finish()) << fail_at;
      EXPECT_EQ(host.Read("(tw)user"), model);
      EXPECT_EQ(SnapshotOf(host.dir() / "sysdat").count("(tv)jrnl"), 0u);
      continue;
    }
    // The journal names the files as the run opened them, from the host's directory.
    rollback::Result result;
    Captured(host.dir(), [&] { result = rollback::Rollback(files, names); });
    EXPECT_EQ(result.outcome, rollback::Outcome::kDone) << fail_at << " " << rollback::ProblemText(result.problem);
    EXPECT_EQ(host.Read("(tw)user"), users) << fail_at;
  }
}

// The cache keeps a line after a flush stores it, and a record written back
// to its bytes before the flush must reach the file again: the write the
// flush made is held below, where no mapping shows it.
TEST_F(JournaledStoreTest, RecordChangedAndChangedBackAfterAFlushEndsAsItWas) {
  const Bytes users = Ramp(100000, 5);
  rollback::OpenerFiles files(io::PlatformOpener());
  Host host;
  host.Write("(tw)user", users);
  rollback::Journal journal(files, {(host.dir() / "sysdat" / "(tv)jrnl").string(),
                                    (host.dir() / "sysdat" / "(tv)jrnn").string()});
  journal_in_use = &journal;
  {
    Session run(journaled_opener);
    Captured(host.dir(), [&] {
      ASSERT_EQ(UserFileOpen(run), 0);
      UserRecordImage image{};
      ASSERT_EQ(UserRecordRead(run, 3, image), 1u);
      const UserRecordImage was = image;
      image[7] ^= 1;
      UserRecordWrite(run, 3, image);
      FlushStream(run, FileId::kUser);
      // If this were compared with the bytes on disk it would look like no change and be dropped,
      // and the bit flipped in byte 7 would reach the file with the held write.
      UserRecordWrite(run, 3, was);
      UserFileClose(run);
    });
  }
  ASSERT_TRUE(journal.Finish());
  EXPECT_EQ(host.Read("(tw)user"), users);
}

}  // namespace
}  // namespace tavorin::test
