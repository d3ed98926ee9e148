#include "store/journal.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "store/data_names.h"
#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/remarks.h"
#include "store/session.h"

namespace tavorin {

namespace {

constexpr FileId kJournalSlot = FileId::kJournal;
constexpr std::size_t kFileCount = static_cast<std::size_t>(FileId::kCount);
constexpr std::size_t kLargestRecord = 0xFFFF;  // the widest Size of an entry
constexpr std::uint32_t kMostStages = 4;
constexpr std::uint32_t kSumSize = 4;
constexpr std::array<std::uint8_t, 8> kMagic{'(', 't', 'v', ')', 'u', 'n', 'd', '2'};
// The journal of earlier versions: the same header, entries without checksums.
constexpr std::array<std::uint8_t, 8> kEarlierMagic{'(', 't', 'v', ')', 'u', 'n', 'd', 'o'};

using HeaderImage = Image<journal_header::kSize>;

// FNV-1a over little-endian 32-bit words, then the last bytes one by one: a
// change within any one word always shows, and a word costs one multiply.
constexpr std::uint32_t kChecksumPrime = 16777619u;


// An entry as read back from the journal.
struct Entry {
  FileId file;
  std::uint64_t offset;
  std::uint32_t size;
  std::uint32_t records;
  std::uint32_t stages;
  std::span<const std::uint8_t> saved;
  std::span<const std::uint8_t> sums;
};

std::uint32_t Checksum(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  for (; at + 4 <= bytes.size(); at += 4) sum = (sum ^ LoadU32(bytes.data() + at)) * kChecksumPrime;
  for (; at < bytes.size(); ++at) sum = (sum ^ bytes[at]) * kChecksumPrime;
  return sum;
}

// Calls visit(from, length) for every piece of `records` equal records of
// `size` bytes in all at `offset`: each record cut at every sector boundary.
template <typename Visit>
void ForEachPiece(std::uint64_t offset, std::uint32_t size, std::uint32_t records, Visit visit) {
  const std::uint32_t record_size = size / records;
  for (std::uint32_t from = 0; from < size;) {
    std::uint64_t record_end = (from / record_size + 1) * std::uint64_t{record_size};
    std::uint64_t sector_end = ((offset + from) / kJournalSector + 1) * kJournalSector - offset;
    auto end = static_cast<std::uint32_t>(std::min(record_end, sector_end));
    visit(from, end - from);
    from = end;
  }
}

std::uint32_t PieceCount(std::uint64_t offset, std::uint32_t size, std::uint32_t records) {
  std::uint32_t pieces = 0;
  ForEachPiece(offset, size, records, [&](std::uint32_t, std::uint32_t) { ++pieces; });
  return pieces;
}

// Asks the system to put a closed file's data on the disk.
bool SyncPath(Session& session, const std::string& path) {
  std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kUpdate);
  if (file == nullptr) return false;
  const bool synced = static_cast<bool>(file->Sync());
  return file->Close() && synced;
}

// The creation and removal of the journal are entries of the directory. Not
// every system can sync a directory, so its result is not a failure.
void SyncDirectory(Session& session) {
  session.Files().SyncDirectory(
      std::filesystem::path(DataPath(session, kJournalName)).parent_path().string());
}

// A file the run has open is synced through its own stream.
void SyncFile(Session& session, FileId file) {
  const char* name = CatalogueEntry(file).name;
  const bool synced = IsOpen(session, file) ? SyncStream(session, file)
                                            : SyncPath(session, DataPath(session, name));
  if (!synced) StopCannotWrite(session, name);
}

void SyncNamedFiles(Session& session, const JournalWork& journal) {
  for (std::size_t file = 0; file < kFileCount; ++file) {
    if (journal.named[file]) SyncFile(session, static_cast<FileId>(file));
  }
}

void RemoveJournal(Session& session) {
  if (!session.Files().Remove(DataPath(session, kJournalName))) {
    StopCannotWrite(session, kJournalName);
  }
  SyncDirectory(session);
}

// Whether the data directory holds an entry of the name, whatever it is:
// a link that leads nowhere is there too.
bool Listed(Session& session, const char* name) {
  const std::string directory =
      std::filesystem::path(DataPath(session, name)).parent_path().string();
  const std::vector<std::string> names = session.Files().List(directory);
  return std::ranges::any_of(names, [&](const std::string& listed) {
    return SameNameIgnoringCase(listed, name);
  });
}

// A stop while a run looks at the journal, because it cannot be opened or
// read, also says what to do, after the stop's own lines.
std::string UnreadableAdvice(Session& session) {
  return DataPath(session, kJournalName) +
         ": the journal of an interrupted -MMU cannot be read, so no command may write the "
         "host, and nothing was written. If it is the file that run left, make it readable and "
         "run -MMU, which puts it back; else put back the copy of sysdat from before that -MMU";
}

// False when there is no journal; one that is there but does not open stops
// the program, since the records it names may be half rewritten. A journal
// that is not there leaves no failure behind for a later line to name.
bool OpenJournal(Session& session) {
  const io::Failure before = io::LastFailure();
  if (OpenStream(session, kJournalSlot, kJournalName, io::Mode::kRead)) return true;
  if (Listed(session, kJournalName)) StopCannotRead(session, kJournalName);
  io::NoteFailure(before);
  return false;
}

bool Restorable(std::uint32_t file) {
  return file < kFileCount && file != static_cast<std::uint32_t>(kJournalSlot);
}

std::size_t JournalTransfer(Session& session, std::uint64_t offset, std::span<std::uint8_t> bytes,
                            Direction direction) {
  return TransferRecord(session, kJournalSlot, offset, bytes.data(), bytes.size(), direction);
}

// The entry whose head is `head`, or false when no entry can have it.
bool ParseHead(std::span<const std::uint8_t> head, Entry& entry) {
  entry.size = Get(head, journal_entry::Size);
  entry.records = Get(head, journal_entry::Records);
  entry.stages = Get(head, journal_entry::Stages);
  entry.offset = Get(head, journal_entry::Offset);
  std::uint32_t file = Get(head, journal_entry::FileNo);
  entry.file = static_cast<FileId>(file);
  return Restorable(file) && entry.size != 0 && entry.records != 0 &&
         entry.size % entry.records == 0 && entry.stages <= kMostStages;
}

std::uint64_t SumsSize(const Entry& entry) {
  return std::uint64_t{entry.stages} * PieceCount(entry.offset, entry.size, entry.records) *
         kSumSize;
}

// Calls visit(entry, bytes) with each whole entry in turn; false when the
// entries do not run exactly to the end of the file.
template <typename Visit>
bool WalkEntries(Session& session, JournalWork& journal, Visit visit) {
  std::uint64_t end = StreamSize(session, kJournalSlot);
  std::vector<std::uint8_t>& buffer = journal.buffer;
  std::uint64_t at = journal_header::kSize;
  while (at < end) {
    buffer.resize(journal_entry::kSize);
    Entry entry{};
    if (JournalTransfer(session, at, buffer, Direction::kRead) != 1 || !ParseHead(buffer, entry)) {
      return false;
    }
    std::uint64_t sums = SumsSize(entry);
    if (at + journal_entry::kSize + entry.size + sums > end) return false;
    buffer.resize(journal_entry::kSize + entry.size + sums);
    std::span<std::uint8_t> rest = std::span(buffer).subspan(journal_entry::kSize);
    if (JournalTransfer(session, at + journal_entry::kSize, rest, Direction::kRead) != 1) {
      return false;
    }
    entry.saved = rest.first(entry.size);
    entry.sums = rest.subspan(entry.size);
    visit(entry, std::span<const std::uint8_t>(buffer));
    at += buffer.size();
  }
  return at == end;
}

// A journal is renamed into place only once its header is there and on the
// disk, so anything but a header with the magic over entries that read back
// as it says is damage.
enum class Found { kCut, kNoHeader, kEarlierFormat, kCommitted, kDamaged };

bool HasMagic(const HeaderImage& header, const std::array<std::uint8_t, 8>& magic) {
  std::span<const std::uint8_t> stored = FieldView(header, journal_header::Magic);
  return std::equal(stored.begin(), stored.end(), magic.begin());
}

Found Inspect(Session& session, JournalWork& journal) {
  HeaderImage header{};
  if (JournalTransfer(session, 0, header, Direction::kRead) != 1) return Found::kCut;
  if (HasMagic(header, kEarlierMagic)) return Found::kEarlierFormat;
  if (!HasMagic(header, kMagic)) return Found::kNoHeader;
  std::uint32_t entries = 0;
  std::uint32_t sum = kJournalChecksumSeed;
  bool parsed =
      WalkEntries(session, journal, [&](const Entry&, std::span<const std::uint8_t> bytes) {
        ++entries;
        sum = Checksum(sum, bytes);
      });
  bool complete = parsed && entries == Get(header, journal_header::EntryCount) &&
                  sum == Get(header, journal_header::Checksum);
  return complete ? Found::kCommitted : Found::kDamaged;
}

JournalLook LookOf(Found found) {
  switch (found) {
    case Found::kCut:
      return {JournalState::kDamaged, "is shorter than its header"};
    case Found::kNoHeader:
      return {JournalState::kDamaged, "has no header"};
    case Found::kDamaged:
      return {JournalState::kDamaged, "does not read back as its header says"};
    case Found::kEarlierFormat:
    case Found::kCommitted:
      break;
  }
  return {JournalState::kComplete, ""};
}

// Each piece holds its saved bytes or those of one of the stages. The run
// never shortens a file, so saved bytes that no longer lie wholly in their file
// were cut by someone else, whatever the entry says.
bool HoldsSavedOrWritten(Session& session, JournalWork& journal, const Entry& entry) {
  std::vector<std::uint8_t>& now = journal.image;
  now.resize(entry.size);
  if (TransferRecord(session, entry.file, entry.offset, now.data(), now.size(),
                     Direction::kRead) != 1) {
    return false;
  }
  if (entry.stages == 0) return true;
  const std::uint32_t pieces = PieceCount(entry.offset, entry.size, entry.records);
  std::uint32_t piece = 0;
  bool holds = true;
  auto check = [&](std::uint32_t from, std::uint32_t length) {
    std::span<const std::uint8_t> bytes = std::span(now).subspan(from, length);
    std::span<const std::uint8_t> saved = entry.saved.subspan(from, length);
    bool known = std::equal(bytes.begin(), bytes.end(), saved.begin());
    std::uint32_t sum = Checksum(kJournalChecksumSeed, bytes);
    for (std::uint32_t stage = 0; stage < entry.stages && !known; ++stage) {
      known = LoadU32(entry.sums.data() + (std::size_t{stage} * pieces + piece) * kSumSize) == sum;
    }
    holds = holds && known;
    ++piece;
  };
  ForEachPiece(entry.offset, entry.size, entry.records, check);
  return holds;
}

bool Unchanged(Session& session, JournalWork& journal) {
  bool unchanged = true;
  WalkEntries(session, journal, [&](const Entry& entry, std::span<const std::uint8_t>) {
    unchanged = unchanged && HoldsSavedOrWritten(session, journal, entry);
  });
  return unchanged;
}

void PutBack(Session& session, JournalWork& journal) {
  WalkEntries(session, journal, [&](const Entry& entry, std::span<const std::uint8_t>) {
    std::vector<std::uint8_t> bytes(entry.saved.begin(), entry.saved.end());
    if (TransferRecord(session, entry.file, entry.offset, bytes.data(), bytes.size(),
                       Direction::kWrite) != 1) {
      StopCannotWrite(session, CatalogueEntry(entry.file).name);
    }
    journal.named[static_cast<std::size_t>(entry.file)] = true;
  });
  // The bytes put back must be on disk before the journal that holds them goes.
  for (std::size_t file = 0; file < kFileCount; ++file) {
    if (journal.named[file]) FlushStream(session, static_cast<FileId>(file));
  }
  SyncNamedFiles(session, journal);
}

}  // namespace

JournalLook LookAtJournal(Session& session) {
  try {
    if (!OpenJournal(session)) return {};
    const JournalLook look = LookOf(Inspect(session, session.Journal()));
    CloseStream(session, kJournalSlot);
    return look;
  } catch (Stop& stop) {
    stop.afterword = UnreadableAdvice(session);
    throw;
  }
}

Recovery JournalRecover(Session& session) {
  JournalWork& journal = session.Journal();
  journal = JournalWork{};
  if (!OpenJournal(session)) return Recovery::kNone;
  Found found = Inspect(session, journal);
  if (found != Found::kCommitted || !Unchanged(session, journal)) {
    CloseStream(session, kJournalSlot);
    return Recovery::kStale;
  }
  PutBack(session, journal);
  CloseStream(session, kJournalSlot);
  RemoveJournal(session);
  return Recovery::kPutBack;
}

}  // namespace tavorin
