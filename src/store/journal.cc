#include "store/journal.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/fatal.h"
#include "store/file_io.h"
#include "store/handle_table.h"

namespace tavorin {

namespace {

constexpr FileId kJournalSlot = FileId::kJournal;
constexpr std::size_t kFileCount = static_cast<std::size_t>(FileId::kCount);
constexpr std::size_t kLargestRecord = 0xFFFF;  // the widest Size of an entry
constexpr std::array<std::uint8_t, 8> kMagic{'(', 't', 'v', ')', 'u', 'n', 'd', 'o'};

using HeaderImage = Image<journal_header::kSize>;

// FNV-1a: any changed, lost or reordered byte shows.
constexpr std::uint32_t kChecksumSeed = 2166136261u;

struct Journal {
  std::uint32_t entries = 0;
  std::uint32_t checksum = kChecksumSeed;
  std::uint64_t end = journal_header::kSize;
  std::array<bool, kFileCount> named{};
  std::vector<std::uint8_t> buffer;
};

Journal journal;

std::uint32_t Checksum(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) sum = (sum ^ byte) * 16777619u;
  return sum;
}

// Asks the system to put a closed file's data on the disk.
bool SyncPath(const std::string& path) {
  std::unique_ptr<io::File> file = io::Open(path, io::Mode::kUpdate);
  if (file == nullptr) return false;
  bool synced = file->Sync();
  return file->Close() && synced;
}

// The creation and removal of the journal are entries of the directory. Not
// every system can sync a directory, so its result is not a failure.
void SyncDirectory() {
  io::SyncDirectory(std::filesystem::path(DataPath(kJournalName)).parent_path().string());
}

void SyncFile(FileId file) {
  const char* name = CatalogueEntry(file).name;
  if (!SyncPath(DataPath(name))) StopCannotWrite(name);
}

void SyncNamedFiles() {
  for (std::size_t file = 0; file < kFileCount; ++file) {
    if (journal.named[file]) SyncFile(static_cast<FileId>(file));
  }
}

void RemoveJournal() {
  if (!io::Remove(DataPath(kJournalName))) StopCannotWrite(kJournalName);
  SyncDirectory();
}

bool Restorable(std::uint32_t file) {
  return file < kFileCount && file != static_cast<std::uint32_t>(kJournalSlot);
}

std::size_t JournalTransfer(std::uint64_t offset, std::span<std::uint8_t> bytes,
                            Direction direction) {
  return TransferRecord(kJournalSlot, offset, bytes.data(), bytes.size(), direction);
}

// Calls `visit` with each whole entry in turn; false when the entries do not
// run exactly to the end of the file.
template <typename Visit>
bool WalkEntries(Visit visit) {
  std::uint64_t end = StreamSize(kJournalSlot);
  std::vector<std::uint8_t>& buffer = journal.buffer;
  buffer.resize(journal_entry::kSize + kLargestRecord);
  std::uint64_t at = journal_header::kSize;
  while (at < end) {
    std::span<std::uint8_t> head(buffer.data(), journal_entry::kSize);
    if (JournalTransfer(at, head, Direction::kRead) != 1) return false;
    std::uint32_t size = Get(head, journal_entry::Size);
    if (!Restorable(Get(head, journal_entry::FileNo)) || size == 0) return false;
    std::span<std::uint8_t> entry(buffer.data(), journal_entry::kSize + size);
    if (JournalTransfer(at + head.size(), entry.subspan(head.size()), Direction::kRead) != 1) {
      return false;
    }
    visit(entry);
    at += entry.size();
  }
  return at == end;
}

bool Complete() {
  HeaderImage header{};
  if (JournalTransfer(0, header, Direction::kRead) != 1) return false;
  std::span<const std::uint8_t> magic = FieldView(header, journal_header::Magic);
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) return false;
  std::uint32_t entries = 0;
  std::uint32_t sum = kChecksumSeed;
  bool parsed = WalkEntries([&](std::span<const std::uint8_t> entry) {
    ++entries;
    sum = Checksum(sum, entry);
  });
  return parsed && entries == Get(header, journal_header::EntryCount) &&
         sum == Get(header, journal_header::Checksum);
}

void PutBack() {
  WalkEntries([](std::span<std::uint8_t> entry) {
    auto file = static_cast<FileId>(Get(entry, journal_entry::FileNo));
    std::span<std::uint8_t> bytes = entry.subspan(journal_entry::kSize);
    if (TransferRecord(file, Get(entry, journal_entry::Offset), bytes.data(), bytes.size(),
                       Direction::kWrite) != 1) {
      StopCannotWrite(CatalogueEntry(file).name);
    }
    journal.named[static_cast<std::size_t>(file)] = true;
  });
  // The bytes put back must be on disk before the journal that holds them goes.
  for (std::size_t file = 0; file < kFileCount; ++file) {
    if (journal.named[file]) FlushStream(static_cast<FileId>(file));
  }
  SyncNamedFiles();
}

void Append(FileId file, std::uint64_t offset, std::span<std::uint8_t> entry) {
  Set(entry, journal_entry::FileNo, static_cast<std::uint32_t>(file));
  Set(entry, journal_entry::Size, static_cast<std::uint32_t>(entry.size() - journal_entry::kSize));
  // Bytes that were read whole lie below 4 GiB.
  Set(entry, journal_entry::Offset, static_cast<std::uint32_t>(offset));
  JournalTransfer(journal.end, entry, Direction::kWrite);
  journal.end += entry.size();
  journal.entries += 1;
  journal.checksum = Checksum(journal.checksum, entry);
  journal.named[static_cast<std::size_t>(file)] = true;
}

// Through the record operation, whose guard refuses a number that no caller
// may pass.
bool SaveRecord(const RecordKind& kind, std::uint32_t number) {
  std::vector<std::uint8_t>& entry = journal.buffer;
  entry.assign(journal_entry::kSize + kind.size, 0);
  if (ReadRecord(kind, number, entry.data() + journal_entry::kSize) != 1) return false;
  Append(kind.file, RecordOffset(kind, number), entry);
  return true;
}

bool SaveBytes(FileId file, std::uint64_t offset, std::uint32_t size) {
  if (offset + size > kFourGiB) return false;
  std::vector<std::uint8_t>& entry = journal.buffer;
  entry.assign(journal_entry::kSize + size, 0);
  std::uint8_t* bytes = entry.data() + journal_entry::kSize;
  if (TransferRecord(file, offset, bytes, size, Direction::kRead) != 1) return false;
  Append(file, offset, entry);
  return true;
}

bool FitsWidth(const RecordKind& kind, std::uint64_t number) {
  return kind.number_bits != kinds::k16 || number <= 0xFFFF;
}

// Records numbered from 0 whose slots hold nothing but the record lie end to
// end, so a run of them is one block of bytes.
std::uint32_t RecordsPerEntry(const RecordKind& kind) {
  if (kind.one_based || kind.stride != kind.size || kind.size == 0) return 1;
  return static_cast<std::uint32_t>(kLargestRecord / kind.size);
}

}  // namespace

void JournalRecover() {
  if (!OpenStream(kJournalSlot, kJournalName, io::Mode::kUpdate)) return;
  journal = Journal{};
  bool complete = Complete();
  if (complete) PutBack();
  CloseStream(kJournalSlot);
  RemoveJournal();
}

void JournalBegin() {
  if (!OpenStream(kJournalSlot, kJournalName, io::Mode::kCreate)) StopCannotWrite(kJournalName);
  journal = Journal{};
}

std::uint32_t JournalSave(const RecordKind& kind, std::uint32_t first, std::uint32_t count) {
  std::uint32_t per_entry = RecordsPerEntry(kind);
  std::uint32_t saved = 0;
  for (std::uint32_t done = 0; done < count;) {
    std::uint32_t records = std::min(per_entry, count - done);
    if (records > 1 && FitsWidth(kind, std::uint64_t{first} + done + records - 1) &&
        SaveBytes(kind.file, RecordOffset(kind, first + done), records * kind.size)) {
      saved += records;
    } else {
      for (std::uint32_t i = 0; i < records; ++i) saved += SaveRecord(kind, first + done + i);
    }
    done += records;
  }
  return saved;
}

void JournalCommit() {
  HeaderImage header{};
  std::copy(kMagic.begin(), kMagic.end(), FieldBytes(header, journal_header::Magic).begin());
  Set(header, journal_header::EntryCount, journal.entries);
  Set(header, journal_header::Checksum, journal.checksum);
  JournalTransfer(0, header, Direction::kWrite);
  if (!SyncStream(kJournalSlot)) StopCannotWrite(kJournalName);
  CloseStream(kJournalSlot);
  SyncDirectory();
}

void JournalFinish() {
  SyncNamedFiles();
  RemoveJournal();
}

}  // namespace tavorin
