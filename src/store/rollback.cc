#include "store/rollback.h"

// The journal's layout and the two sides that meet in it: the writer a run's
// files go through, and the reader that rolls a run back or undoes it. Every
// integer is little-endian and moved byte by byte; every field is declared
// once below.

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "store/page_delta.h"
#include "store/records.h"

namespace tavorin::rollback {

namespace {

// A torn write tears at most at these boundaries, so a range never spans one.
constexpr std::uint64_t kSector = 512;
// Equal bytes between two changed ones that one range takes in, rather than
// start another: a range's head costs 16 bytes.
constexpr std::size_t kJoin = 16;
// Held writes per batch, whatever their bytes: a read or write that meets
// one looks through them all.
constexpr std::size_t kMostHeld = 1024;
// Journal bytes gathered before they are written out.
constexpr std::size_t kOutBytes = 256u << 10;
constexpr std::size_t kChunk = 64u << 10;
constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
constexpr std::uint32_t kVersion = 1;
constexpr std::array<std::uint8_t, 8> kMagic{'(', 't', 'v', ')', 'j', 'r', 'n', 'l'};

// Header flags.
constexpr std::uint32_t kUndo = 1;         // the undo section follows the records
constexpr std::uint32_t kRollingBack = 2;  // a rollback has begun to write

namespace header {
inline constexpr std::uint32_t kSize = 48;
inline constexpr Field Magic{0, 8, "Magic"};
inline constexpr Field Version{8, 2, "Version"};
inline constexpr Field Flags{10, 2, "Flags"};
inline constexpr Field Committed{12, 8, "Committed"};  // end of the committed records
inline constexpr Field RecordsSum{20, 4, "RecordsSum"};
inline constexpr Field UndoSize{24, 8, "UndoSize"};    // the undo section, from Committed
inline constexpr Field UndoSum{32, 4, "UndoSum"};
inline constexpr Field HeaderSum{44, 4, "HeaderSum"};  // of the bytes before it
static_assert(FieldsFit({Magic, Version, Flags, Committed, RecordsSum, UndoSize, UndoSum,
                         HeaderSum},
                        kSize));
}  // namespace header

enum Kind : std::uint8_t { kOpened = 1, kCreated = 2, kRemoved = 3, kRange = 4, kSum = 5 };

// A file opened for update (kOpened) or created (kCreated), numbered in the
// order of these records, then its name.
namespace file_record {
inline constexpr std::uint32_t kSize = 13;
inline constexpr Field Kind{0, 1, "Kind"};
inline constexpr Field File{1, 2, "File"};
inline constexpr Field SizeBefore{3, 8, "SizeBefore"};
inline constexpr Field NameLength{11, 2, "NameLength"};
static_assert(FieldsFit({Kind, File, SizeBefore, NameLength}, kSize));
}  // namespace file_record

// A file removed: then its name, then its bytes.
namespace removed_record {
inline constexpr std::uint32_t kSize = 11;
inline constexpr Field Kind{0, 1, "Kind"};
inline constexpr Field NameLength{1, 2, "NameLength"};
inline constexpr Field Size{3, 8, "Size"};
static_assert(FieldsFit({Kind, NameLength, Size}, kSize));
}  // namespace removed_record

// A range (kRange, then its original bytes) or a later checksum of one (kSum).
namespace range_record {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field Kind{0, 1, "Kind"};
inline constexpr Field File{1, 2, "File"};
inline constexpr Field Length{3, 2, "Length"};
inline constexpr Field Offset{5, 7, "Offset"};
inline constexpr Field NewSum{12, 4, "NewSum"};
static_assert(FieldsFit({Kind, File, Length, Offset, NewSum}, kSize));
}  // namespace range_record

// The undo section: for each file in the order of its records, what the run
// left, then each of its ranges.
namespace undo_file {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field SizeAfter{0, 8, "SizeAfter"};  // kAbsent for a file gone
inline constexpr Field Sum{8, 4, "Sum"};
inline constexpr Field Ranges{12, 4, "Ranges"};
static_assert(FieldsFit({SizeAfter, Sum, Ranges}, kSize));
}  // namespace undo_file

namespace undo_range {
inline constexpr std::uint32_t kSize = 14;
inline constexpr Field Offset{0, 8, "Offset"};
inline constexpr Field Length{8, 2, "Length"};
inline constexpr Field Sum{10, 4, "Sum"};
static_assert(FieldsFit({Offset, Length, Sum}, kSize));
}  // namespace undo_range

std::uint64_t Load(std::span<const std::uint8_t> bytes, Field f) {
  std::uint64_t value = 0;
  for (std::uint32_t i = f.width; i-- > 0;) value = (value << 8) | bytes[f.offset + i];
  return value;
}

void Store(std::span<std::uint8_t> bytes, Field f, std::uint64_t value) {
  for (std::uint32_t i = 0; i < f.width; ++i) bytes[f.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// CRC-32 (the polynomial of zip and PNG): any one burst of up to 32 bits, a
// cut or a flipped byte, changes it.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

// A running sum: Crc(Crc(0, a), b) is the sum of a then b.
std::uint32_t Crc(std::uint32_t sum, const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t c = ~sum;
  for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

struct Header {
  std::uint32_t flags = 0;
  std::uint64_t committed = header::kSize;
  std::uint32_t records_sum = 0;
  std::uint64_t undo_size = 0;
  std::uint32_t undo_sum = 0;
  bool SameRun(const Header& other) const {
    return committed == other.committed && records_sum == other.records_sum &&
           undo_size == other.undo_size && undo_sum == other.undo_sum;
  }
};

Image<header::kSize> HeaderImage(const Header& h) {
  Image<header::kSize> image{};
  std::copy(kMagic.begin(), kMagic.end(), image.begin());
  Store(image, header::Version, kVersion);
  Store(image, header::Flags, h.flags);
  Store(image, header::Committed, h.committed);
  Store(image, header::RecordsSum, h.records_sum);
  Store(image, header::UndoSize, h.undo_size);
  Store(image, header::UndoSum, h.undo_sum);
  Store(image, header::HeaderSum, Crc(0, image.data(), header::HeaderSum.offset));
  return image;
}

io::Status WriteHeaderTo(io::File& file, const Header& h) {
  const Image<header::kSize> image = HeaderImage(h);
  io::Status written = file.WriteAt(0, image.data(), image.size());
  if (!written) return written;
  return file.Sync();
}

io::Cause CauseOr(io::Status status, io::Cause otherwise) {
  return status ? otherwise : status.cause;
}

}  // namespace

// ---------------------------------------------------------------------------
// The files of an opener.

namespace {
io::Cause NotedCause() {
  const io::Cause cause = io::LastFailure().cause;
  return cause == io::Cause::kNone ? io::Cause::kOther : cause;
}
io::Status Done(bool done) { return done ? io::Status(true) : io::Status(NotedCause()); }
}  // namespace

Opened OpenerFiles::Open(const std::string& name, io::Mode mode) {
  std::unique_ptr<io::File> file = opener_.Open(name, mode);
  if (file != nullptr) return {std::move(file)};
  return {nullptr, NotedCause()};
}

io::Status OpenerFiles::Remove(const std::string& name) { return Done(opener_.Remove(name)); }

io::Status OpenerFiles::Rename(const std::string& from, const std::string& to) {
  return Done(opener_.Rename(from, to));
}

// The interface of a File has no resize; only a file of the platform's own
// names can be cut, through its name.
io::Status OpenerFiles::Resize(const std::string& name, std::uint64_t size) {
  if (!opener_.NamesOnPlatform()) return io::Status(io::Cause::kOther);
  std::error_code error;
  std::filesystem::resize_file(name, size, error);
  if (error) return io::Status(io::Cause::kIo);
  Opened opened = Open(name, io::Mode::kUpdate);
  if (opened.file == nullptr) return io::Status(opened.cause);
  const io::Status synced = opened.file->Sync();
  const io::Status closed = opened.file->Close();
  return synced ? closed : synced;
}

void OpenerFiles::SyncDirectory(const std::string& name) {
  opener_.SyncDirectory(std::filesystem::path(name).parent_path().string());
}

// ---------------------------------------------------------------------------
// The writer.

struct Journal::Range {
  std::uint64_t offset;
  std::uint32_t sum;  // of its latest bytes
  std::uint16_t length;
};

struct Journal::Tracked {
  std::string name;
  std::uint64_t size_before = 0;
  bool created = false;
  bool recorded = false;
  std::uint16_t number = 0;  // in the journal, in the order of the file records
  bool size_known = true;
  bool dirty = false;  // written since its last sync
  bool gone = false;   // removed by the run
  JournaledFile* open = nullptr;
  std::vector<Range> ranges;  // disjoint, by offset
};

// A file of the run: its writes are held by the journal, and its reads see
// them. Its mapping shows the file without the held writes, so it is handed
// on only for bytes that no held write reaches, as a File that keeps writes
// aside does: the cache takes a line it keeps after storing it whole then.
class JournaledFile final : public io::ForwardingFile {
 public:
  JournaledFile(Journal& journal, std::uint16_t file, std::unique_ptr<io::File> inner)
      : io::ForwardingFile(std::move(inner)), journal_(journal), file_(file) {
    journal_.tracked_[file_].open = this;
  }
  ~JournaledFile() override {
    Journal::Tracked& tracked = journal_.tracked_[file_];
    if (tracked.open != this) return;
    tracked.open = nullptr;
    // Writes held for a file dropped unclosed can no longer reach it.
    if (journal_.Holds(file_, 0, kAbsent)) journal_.failed_ = io::Cause::kBadDescriptor;
  }

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    const io::ReadResult read = Inner().ReadAt(offset, buffer, size);
    if (read.failed) return read;
    return {journal_.Overlay(file_, offset, buffer, size, read.count), false};
  }
  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    return journal_.Hold(file_, offset, buffer, size);
  }
  io::SizeResult Size() override {
    io::SizeResult size = Inner().Size();
    for (const Journal::Held& held : journal_.held_) {
      if (held.file == file_) size.bytes = std::max(size.bytes, held.offset + held.size);
    }
    return size;
  }
  io::Status Sync() override {
    const io::Status flushed = journal_.Flush();
    if (!flushed) return flushed;
    const io::Status synced = Inner().Sync();
    if (synced) journal_.tracked_[file_].dirty = false;
    return synced;
  }
  // A changed file is synced at its close: the journal may go only once
  // every changed byte is on the disk.
  io::Status Close() override {
    Journal::Tracked& tracked = journal_.tracked_[file_];
    io::Status done = journal_.Flush();
    if (done && tracked.dirty) done = Inner().Sync();
    if (done) tracked.dirty = false;
    const io::Status closed = Inner().Close();
    tracked.open = nullptr;
    return done ? closed : done;
  }
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    if (journal_.Holds(file_, offset, size)) return {};
    return Inner().MappedBytes(offset, size);
  }
  std::unique_ptr<io::Region> MapRegion(std::uint64_t, std::size_t, const std::string&) override {
    return nullptr;
  }

  io::File& Raw() { return Inner(); }

 private:
  Journal& journal_;
  std::uint16_t file_;
};

Journal::Journal(Files& files, Names names, std::size_t held_bytes)
    : files_(files), names_(std::move(names)), held_bytes_(std::max<std::size_t>(held_bytes, 1)) {}

Journal::~Journal() = default;

io::Status Journal::Fail(io::Cause cause) {
  if (failed_ == io::Cause::kNone) failed_ = cause;
  return io::Status(failed_);
}

std::uint16_t Journal::Track(const std::string& name, std::uint64_t size_before, bool created) {
  for (std::size_t i = tracked_.size(); i-- > 0;) {
    if (tracked_[i].name == name && !tracked_[i].gone && !created) {
      return static_cast<std::uint16_t>(i);
    }
  }
  Tracked tracked;
  tracked.name = name;
  tracked.size_before = size_before;
  tracked.created = created;
  tracked_.push_back(std::move(tracked));
  return static_cast<std::uint16_t>(tracked_.size() - 1);
}

std::unique_ptr<io::File> Journal::Wrap(const std::string& name, std::unique_ptr<io::File> file) {
  if (file == nullptr) return nullptr;
  const io::SizeResult size = file->Size();
  const std::uint16_t index = Track(name, size.bytes, false);
  // A length the system cannot tell gives no length to cut back to: the
  // file's writes fail.
  if (size.failed && !tracked_[index].recorded) tracked_[index].size_known = false;
  return std::make_unique<JournaledFile>(*this, index, std::move(file));
}

void Journal::Append(const std::uint8_t* bytes, std::size_t size) {
  out_.insert(out_.end(), bytes, bytes + size);
  records_sum_ = Crc(records_sum_, bytes, size);
}

void Journal::Record(Tracked& tracked) {
  tracked.number = static_cast<std::uint16_t>(recorded_.size());
  recorded_.push_back(static_cast<std::uint16_t>(&tracked - tracked_.data()));
  Image<file_record::kSize> head{};
  Store(head, file_record::Kind, tracked.created ? kCreated : kOpened);
  Store(head, file_record::File, tracked.number);
  Store(head, file_record::SizeBefore, tracked.size_before);
  Store(head, file_record::NameLength, tracked.name.size());
  Append(head.data(), head.size());
  Append(reinterpret_cast<const std::uint8_t*>(tracked.name.data()), tracked.name.size());
  tracked.recorded = true;
}

// The journal takes its name only with a header on the disk.
io::Status Journal::Start() {
  Opened opened = files_.Open(names_.temporary, io::Mode::kCreate);
  if (opened.file == nullptr) return io::Status(opened.cause);
  io::Status done = WriteHeaderTo(*opened.file, Header{});
  const io::Status closed = opened.file->Close();
  if (done) done = closed;
  if (done) done = files_.Rename(names_.temporary, names_.path);
  if (!done) {
    // Nothing was written yet: the run leaves no file behind.
    static_cast<void>(files_.Remove(names_.temporary));
    return done;
  }
  files_.SyncDirectory(names_.path);
  opened = files_.Open(names_.path, io::Mode::kUpdate);
  if (opened.file == nullptr) return io::Status(opened.cause);
  journal_ = std::move(opened.file);
  end_ = header::kSize;
  committed_ = end_;
  return true;
}

io::Status Journal::WriteOut() {
  if (journal_ == nullptr) {
    const io::Status started = Start();
    if (!started) return started;
  }
  if (out_.empty()) return true;
  const io::Status written = journal_->WriteAt(end_, out_.data(), out_.size());
  if (!written) return written;
  end_ += out_.size();
  out_.clear();
  return true;
}

io::Status Journal::WriteHeader(std::uint32_t flags, std::uint64_t undo_size,
                                std::uint32_t undo_sum) {
  return WriteHeaderTo(*journal_, Header{flags, committed_, committed_sum_, undo_size, undo_sum});
}

// The records on the disk first, then the header that commits them.
io::Status Journal::Commit() {
  io::Status done = WriteOut();
  if (done) done = journal_->Sync();
  if (!done) return done;
  committed_ = end_;
  committed_sum_ = records_sum_;
  return WriteHeader(0, 0, 0);
}

bool Journal::Holds(std::uint16_t file, std::uint64_t offset, std::size_t size) const {
  const std::uint64_t end = size > kAbsent - offset ? kAbsent : offset + size;
  return std::ranges::any_of(held_, [&](const Held& held) {
    return held.file == file && held.offset < end && offset < held.offset + held.size;
  });
}

// Bytes past the file's end that no held write covers, below one that does,
// are the zeros of the gap it leaves.
std::size_t Journal::Overlay(std::uint16_t file, std::uint64_t offset, std::uint8_t* buffer,
                             std::size_t size, std::size_t count) const {
  std::uint64_t end = offset + count;
  for (const Held& held : held_) {
    if (held.file != file) continue;
    const std::uint64_t from = std::max(offset, held.offset);
    const std::uint64_t to = std::min<std::uint64_t>(offset + size, held.offset + held.size);
    if (from >= to) continue;
    if (from > end) std::fill(buffer + (end - offset), buffer + (from - offset), std::uint8_t{0});
    std::copy_n(held_data_.data() + held.at + (from - held.offset), to - from, buffer + (from - offset));
    end = std::max(end, to);
  }
  return static_cast<std::size_t>(end - offset);
}

io::Status Journal::Hold(std::uint16_t file, std::uint64_t offset, const std::uint8_t* bytes,
                         std::size_t size) {
  if (failed_ != io::Cause::kNone) return io::Status(failed_);
  if (!tracked_[file].size_known) return io::Status(io::Cause::kIo);
  while (size > 0) {
    const std::size_t piece = std::min(size, held_bytes_);
    if (Holds(file, offset, piece) || held_data_.size() + piece > held_bytes_ ||
        held_.size() >= kMostHeld) {
      const io::Status flushed = Flush();
      if (!flushed) return flushed;
    }
    held_.push_back(Held{file, offset, held_data_.size(), piece, true});
    held_data_.insert(held_data_.end(), bytes, bytes + piece);
    offset += piece;
    bytes += piece;
    size -= piece;
  }
  return true;
}

// The held writes' originals, committed, then the writes themselves.
io::Status Journal::Flush() {
  if (failed_ != io::Cause::kNone) return io::Status(failed_);
  if (held_.empty()) return true;
  for (Held& held : held_) {
    if (tracked_[held.file].open == nullptr) return Fail(io::Cause::kBadDescriptor);
    const io::Status journaled = JournalHeld(held);
    if (!journaled) return Fail(journaled.cause);
  }
  // Writes that only lengthen files, or change nothing, add no record: the
  // bytes past a file's length before the run are cut off by the rollback.
  if (Bytes() != committed_) {
    const io::Status committed = Commit();
    if (!committed) return Fail(committed.cause);
  }
  for (const Held& held : held_) {
    Tracked& tracked = tracked_[held.file];
    if (!held.changes) continue;
    ++changed_writes_;
    const io::Status written =
        tracked.open->Raw().WriteAt(held.offset, held_data_.data() + held.at, held.size);
    if (!written) return Fail(written.cause);
    tracked.dirty = true;
  }
  held_.clear();
  held_data_.clear();
  return true;
}

// A write that changes no byte and does not lengthen its file is journaled
// as nothing and goes no further.
io::Status Journal::JournalHeld(Held& held) {
  Tracked& tracked = tracked_[held.file];
  const io::SizeResult length = tracked.open->Raw().Size();
  if (length.failed) return io::Status(io::Cause::kIo);
  // The run never shortens a file: another program did.
  if (length.bytes < tracked.size_before) return io::Status(io::Cause::kShortened);
  const std::uint64_t end = held.offset + held.size;
  const std::uint64_t there = std::min(end, std::max(length.bytes, held.offset));
  const auto size = static_cast<std::size_t>(there - held.offset);
  // The file's bytes as no write of this batch has changed them yet: from
  // its mapping where it has one, else read.
  const std::uint8_t* was = nullptr;
  const std::span<const std::uint8_t> mapped = tracked.open->Raw().MappedBytes(held.offset, size);
  if (mapped.size() == size) {
    was = mapped.data();
  } else {
    scratch_.resize(size);
    const io::ReadResult read = tracked.open->Raw().ReadAt(held.offset, scratch_.data(), size);
    if (read.failed) return io::Status(io::Cause::kIo);
    if (read.count < size) return io::Status(io::Cause::kShortened);
    was = scratch_.data();
  }
  const std::uint8_t* now = held_data_.data() + held.at;
  held.changes = end > there || delta::FirstDifference(was, now, 0, size) < size;
  if (!held.changes) return true;
  if (!tracked.recorded) Record(tracked);
  const std::uint64_t to = std::min(end, tracked.size_before);
  for (std::uint64_t from = held.offset; from < to;) {
    const std::uint64_t end = std::min(to, (from / kSector + 1) * kSector);
    const std::size_t at = static_cast<std::size_t>(from - held.offset);
    const io::Status done = JournalSector(tracked, from, end, was + at, now + at, held);
    if (!done) return done;
    if (out_.size() >= kOutBytes) {
      const io::Status written = WriteOut();
      if (!written) return written;
    }
    from = end;
  }
  return true;
}

// The bytes [from, to) of one sector, as the file holds them (`was`) and as
// the held write puts them (`now`).
io::Status Journal::JournalSector(Tracked& tracked, std::uint64_t from, std::uint64_t to,
                                  const std::uint8_t* was, const std::uint8_t* now,
                                  const Held& held) {
  const auto size = static_cast<std::size_t>(to - from);
  std::size_t first = delta::FirstDifference(was, now, 0, size);
  if (first == size) return true;
  std::array<bool, kSector> journaled;
  bool any = false;  // of the sector's bytes journaled already
  auto range = std::ranges::lower_bound(tracked.ranges, from, {},
                                        [](const Range& r) { return r.offset + r.length; });
  if (range != tracked.ranges.end() && range->offset + range->length == from) ++range;
  for (auto r = range; r != tracked.ranges.end() && r->offset < to; ++r) {
    if (!any) journaled.fill(false);
    any = true;
    bool touched = false;
    for (std::uint64_t b = std::max(r->offset, from); b < std::min(r->offset + r->length, to); ++b) {
      journaled[b - from] = true;
      touched = touched || was[b - from] != now[b - from];
    }
    if (touched) {
      const io::Status summed = NewSum(tracked, *r, held);
      if (!summed) return summed;
    }
  }
  // The changed bytes the journal does not hold, joined over short gaps of
  // bytes it does not hold either, which are their originals still.
  std::vector<std::pair<std::size_t, std::size_t>>& pieces = pieces_;
  pieces.clear();
  const auto gap_journaled = [&](std::size_t begin, std::size_t end) {
    return any && std::any_of(journaled.begin() + static_cast<std::ptrdiff_t>(begin),
                              journaled.begin() + static_cast<std::ptrdiff_t>(end), [](bool j) { return j; });
  };
  for (std::size_t b = first; b < size; b = delta::FirstDifference(was, now, b + 1, size)) {
    if (any && journaled[b]) continue;
    if (!pieces.empty() && b - pieces.back().second < kJoin && !gap_journaled(pieces.back().second, b)) {
      pieces.back().second = b + 1;
    } else {
      pieces.emplace_back(b, b + 1);
    }
  }
  for (const auto& [begin, end] : pieces) AddRange(tracked, from + begin, end - begin, was + begin, now + begin);
  return true;
}

void Journal::AddRange(Tracked& tracked, std::uint64_t offset, std::size_t length,
                       const std::uint8_t* was, const std::uint8_t* now) {
  const std::uint32_t sum = Crc(0, now, length);
  Image<range_record::kSize> head{};
  Store(head, range_record::Kind, kRange);
  Store(head, range_record::File, tracked.number);
  Store(head, range_record::Length, length);
  Store(head, range_record::Offset, offset);
  Store(head, range_record::NewSum, sum);
  Append(head.data(), head.size());
  Append(was, length);
  auto at = std::ranges::upper_bound(tracked.ranges, offset, {}, &Range::offset);
  tracked.ranges.insert(at, Range{offset, sum, static_cast<std::uint16_t>(length)});
}

// A range the journal holds, changed again: its bytes as they are once this
// held write, and every one before it in the batch, has reached the file.
// The writes reach it in that order, so every state a kill can leave it in
// has its checksum in the journal.
io::Status Journal::NewSum(Tracked& tracked, Range& range, const Held& held) {
  std::array<std::uint8_t, kSector> bytes{};
  const io::ReadResult read = tracked.open->Raw().ReadAt(range.offset, bytes.data(), range.length);
  if (read.failed) return io::Status(io::Cause::kIo);
  if (read.count < range.length) return io::Status(io::Cause::kShortened);
  const auto file = static_cast<std::uint16_t>(&tracked - tracked_.data());
  for (const Held& earlier : held_) {
    if (earlier.file == file) {
      const std::uint64_t from = std::max(range.offset, earlier.offset);
      const std::uint64_t to = std::min(range.offset + range.length, earlier.offset + earlier.size);
      for (std::uint64_t b = from; b < to; ++b) {
        bytes[b - range.offset] = held_data_[earlier.at + (b - earlier.offset)];
      }
    }
    if (&earlier == &held) break;
  }
  const std::uint32_t sum = Crc(0, bytes.data(), range.length);
  if (sum == range.sum) return true;
  range.sum = sum;
  Image<range_record::kSize> head{};
  Store(head, range_record::Kind, kSum);
  Store(head, range_record::File, tracked.number);
  Store(head, range_record::Length, range.length);
  Store(head, range_record::Offset, range.offset);
  Store(head, range_record::NewSum, sum);
  Append(head.data(), head.size());
  return true;
}

// The bytes of `name`, streamed into a record of its removal.
namespace {
io::Status StreamFile(io::File& file, std::uint64_t size, std::vector<std::uint8_t>& buffer,
                      const auto& take) {
  buffer.resize(kChunk);
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    const io::ReadResult read = file.ReadAt(at, buffer.data(), want);
    if (read.failed) return io::Status(io::Cause::kIo);
    if (read.count < want) return io::Status(io::Cause::kShortened);
    const io::Status taken = take(buffer.data(), want);
    if (!taken) return taken;
    at += want;
  }
  return true;
}
}  // namespace

io::Status Journal::Remove(const std::string& name) {
  io::Status done = Flush();
  if (!done) return done;
  Opened opened = files_.Open(name, io::Mode::kRead);
  if (opened.file == nullptr) return io::Status(opened.cause);
  const io::SizeResult size = opened.file->Size();
  if (size.failed) return io::Status(io::Cause::kIo);
  Image<removed_record::kSize> head{};
  Store(head, removed_record::Kind, kRemoved);
  Store(head, removed_record::NameLength, name.size());
  Store(head, removed_record::Size, size.bytes);
  Append(head.data(), head.size());
  Append(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  done = StreamFile(*opened.file, size.bytes, scratch_, [&](const std::uint8_t* bytes, std::size_t n) {
    Append(bytes, n);
    return out_.size() >= kOutBytes ? WriteOut() : io::Status(true);
  });
  const io::Status closed = opened.file->Close();
  if (done) done = closed;
  if (done) done = Commit();
  if (done) done = files_.Remove(name);
  if (!done) return Fail(done.cause);
  for (Tracked& tracked : tracked_) {
    if (tracked.name == name) tracked.gone = true;
  }
  changed_names_ = true;
  return true;
}

// A file that kCreate would empty is removed first, with its bytes.
Opened Journal::Create(const std::string& name, io::Mode mode) {
  if (failed_ != io::Cause::kNone) return {nullptr, failed_};
  Opened probe = files_.Open(name, io::Mode::kRead);
  // A name whose bytes cannot be read cannot have them journaled.
  if (probe.file == nullptr && probe.cause != io::Cause::kNotFound) {
    if (mode != io::Mode::kCreate) return files_.Open(name, mode);
    return {nullptr, probe.cause};
  }
  if (probe.file != nullptr) {
    static_cast<void>(probe.file->Close());
    if (mode != io::Mode::kCreate) return files_.Open(name, mode);  // refused: it exists
    const io::Status removed = Remove(name);
    if (!removed) return {nullptr, removed.cause};
  }
  io::Status done = Flush();
  const std::uint16_t index = Track(name, 0, true);
  Record(tracked_[index]);
  if (done) done = Commit();
  if (!done) return {nullptr, Fail(done.cause).cause};
  changed_names_ = true;
  Opened opened = files_.Open(name, mode);
  if (opened.file == nullptr) return opened;
  tracked_[index].dirty = true;
  return {std::make_unique<JournaledFile>(*this, index, std::move(opened.file))};
}

io::Status Journal::SyncFiles() {
  for (Tracked& tracked : tracked_) {
    if (tracked.open == nullptr || !tracked.dirty) continue;
    const io::Status synced = tracked.open->Raw().Sync();
    if (!synced) return synced;
    tracked.dirty = false;
  }
  if (changed_names_) files_.SyncDirectory(names_.path);
  return true;
}

io::Status Journal::Finish() {
  io::Status done = Flush();
  if (done) done = SyncFiles();
  if (!done) return Fail(done.cause);
  if (journal_ == nullptr) return true;
  done = journal_->Close();
  journal_.reset();
  if (done) done = files_.Remove(names_.path);
  files_.SyncDirectory(names_.path);
  return done;
}

// What the run left: each file whole, and each of its ranges.
io::Status Journal::AppendUndoSection(std::uint64_t& size, std::uint32_t& sum) {
  std::vector<std::uint8_t> section;
  for (const std::uint16_t index : recorded_) {
    const Tracked& tracked = tracked_[index];
    Image<undo_file::kSize> head{};
    Store(head, undo_file::SizeAfter, kAbsent);
    if (!tracked.gone) {
      Opened opened = files_.Open(tracked.name, io::Mode::kRead);
      if (opened.file == nullptr) return io::Status(opened.cause);
      const io::SizeResult length = opened.file->Size();
      if (length.failed) return io::Status(io::Cause::kIo);
      std::uint32_t whole = 0;
      io::Status read = StreamFile(*opened.file, length.bytes, scratch_,
                                   [&](const std::uint8_t* bytes, std::size_t n) {
                                     whole = Crc(whole, bytes, n);
                                     return io::Status(true);
                                   });
      const io::Status closed = opened.file->Close();
      if (!read) return read;
      if (!closed) return closed;
      Store(head, undo_file::SizeAfter, length.bytes);
      Store(head, undo_file::Sum, whole);
      Store(head, undo_file::Ranges, tracked.ranges.size());
    }
    section.insert(section.end(), head.begin(), head.end());
    if (tracked.gone) continue;
    for (const Range& range : tracked.ranges) {
      Image<undo_range::kSize> entry{};
      Store(entry, undo_range::Offset, range.offset);
      Store(entry, undo_range::Length, range.length);
      Store(entry, undo_range::Sum, range.sum);
      section.insert(section.end(), entry.begin(), entry.end());
    }
  }
  size = section.size();
  sum = Crc(0, section.data(), section.size());
  return journal_->WriteAt(committed_, section.data(), section.size());
}

io::Status Journal::FinishKeeping(const std::string& undo) {
  io::Status done = Flush();
  if (done) done = SyncFiles();
  if (done && journal_ == nullptr) done = Commit();
  std::uint64_t size = 0;
  std::uint32_t sum = 0;
  if (done) done = AppendUndoSection(size, sum);
  if (done) done = journal_->Sync();
  if (done) done = WriteHeader(kUndo, size, sum);
  if (!done) return Fail(done.cause);
  done = journal_->Close();
  journal_.reset();
  if (done) done = files_.Rename(names_.path, undo);
  files_.SyncDirectory(names_.path);
  files_.SyncDirectory(undo);
  return done;
}

void Journal::Abandon() {
  held_.clear();
  held_data_.clear();
  failed_ = io::Cause::kBadDescriptor;
  if (journal_ != nullptr) static_cast<void>(journal_->Close());
  journal_.reset();
}

// ---------------------------------------------------------------------------
// The reader.

const char* ProblemText(Problem problem) {
  switch (problem) {
    case Problem::kNone: return "no problem";
    case Problem::kUnreadable: return "cannot be read";
    case Problem::kCut: return "is cut short";
    case Problem::kNoHeader: return "has no journal header";
    case Problem::kHeaderSum: return "has a damaged header";
    case Problem::kRecordsSum: return "has damaged records";
    case Problem::kBadRecord: return "holds a record that cannot be";
    case Problem::kUndoSum: return "has a damaged undo section";
    case Problem::kNotUndo: return "is the journal of a run that did not finish, not an undo file";
    case Problem::kFileMissing: return "names a file that is not there";
    case Problem::kFileThere: return "names a file the run removed, which is there again";
    case Problem::kChanged: return "names a file changed since the run";
    case Problem::kOtherJournal: return "cannot be applied while the journal of another run waits";
    case Problem::kFailed: return "could not be put back";
  }
  return "";
}

namespace {

Result Refused(Problem problem, std::string name = std::string(), std::uint64_t offset = 0,
               io::Cause cause = io::Cause::kNone) {
  return Result{Outcome::kRefused, problem, std::move(name), offset, cause};
}

Result Succeeded() { return Result{Outcome::kDone, Problem::kNone, std::string(), 0, io::Cause::kNone}; }

Result Failed(const std::string& name, io::Cause cause) {
  return Result{Outcome::kFailed, Problem::kFailed, name, 0, cause};
}

// Reads [from, to) of a file in order, a chunk at a time.
class Reader {
 public:
  Reader(io::File& file, std::uint64_t from, std::uint64_t to) : file_(file), at_(from), to_(to) {}
  // The next `size` bytes, valid until the next call; empty at the end or
  // where they cannot be read (then failed()).
  std::span<const std::uint8_t> Take(std::size_t size) {
    if (size > to_ - at_) return {};
    if (size > held_ - used_) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      held_ -= used_;
      used_ = 0;
      const std::uint64_t file_at = at_ + held_;
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(size - held_, kChunk), to_ - file_at));
      buffer_.resize(held_ + want);
      const io::ReadResult read = file_.ReadAt(file_at, buffer_.data() + held_, want);
      if (read.failed || read.count < want) {
        failed_ = true;
        return {};
      }
      held_ += want;
    }
    std::span<const std::uint8_t> bytes(buffer_.data() + used_, size);
    used_ += size;
    at_ += size;
    return bytes;
  }
  std::uint64_t at() const { return at_; }
  bool done() const { return at_ == to_; }
  bool failed() const { return failed_; }

 private:
  io::File& file_;
  std::uint64_t at_;
  std::uint64_t to_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::size_t held_ = 0;
  bool failed_ = false;
};

struct Entry {
  std::string name;
  std::uint64_t size_before = 0;
  bool created = false;
  bool gone_later = false;  // the run removed it after it opened it
  std::size_t record = 0;   // its place among the records
  std::unique_ptr<io::File> file;
};

struct Event {
  bool created;
  std::string name;
  std::size_t record;
  std::uint64_t at = 0;  // of a removed file's bytes in the journal
  std::uint64_t size = 0;
};

struct RangeRecord {
  Kind kind;
  std::uint16_t file;
  std::uint16_t length;
  std::uint64_t offset;
  std::uint32_t sum;
  std::span<const std::uint8_t> original;
};

// A journal read back: its header checked, its records summed and walked.
struct Loaded {
  std::unique_ptr<io::File> file;
  Header header;
  std::vector<Entry> entries;
  std::vector<Event> events;
};

std::string NameOf(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The head of a record whose kind byte is taken: the kind, then the rest.
template <std::size_t N>
bool TakeHead(Reader& reader, std::uint8_t kind, Image<N>& head) {
  std::span<const std::uint8_t> rest = reader.Take(N - 1);
  if (rest.empty()) return false;
  head[0] = kind;
  std::copy(rest.begin(), rest.end(), head.begin() + 1);
  return true;
}

// Calls visit(record) for each range and sum record, in order; the other
// records go to `loaded` where it is given. A problem, or kNone.
template <typename Visit>
Problem WalkRecords(Loaded& loaded, bool build, Visit visit) {
  Reader reader(*loaded.file, header::kSize, loaded.header.committed);
  for (std::size_t record = 0; !reader.done(); ++record) {
    std::span<const std::uint8_t> kind = reader.Take(1);
    if (kind.empty()) return reader.failed() ? Problem::kUnreadable : Problem::kBadRecord;
    const std::uint8_t k = kind[0];
    if (k == kOpened || k == kCreated) {
      Image<file_record::kSize> head{};
      if (!TakeHead(reader, k, head)) return Problem::kBadRecord;
      const std::uint64_t file = Load(head, file_record::File);
      std::span<const std::uint8_t> name = reader.Take(Load(head, file_record::NameLength));
      if (name.empty() || (build && file != loaded.entries.size())) return Problem::kBadRecord;
      if (!build) continue;
      loaded.entries.push_back(Entry{NameOf(name), Load(head, file_record::SizeBefore),
                                     k == kCreated, false, record, nullptr});
      if (k == kCreated) loaded.events.push_back(Event{true, NameOf(name), record});
    } else if (k == kRemoved) {
      Image<removed_record::kSize> head{};
      if (!TakeHead(reader, k, head)) return Problem::kBadRecord;
      std::span<const std::uint8_t> name = reader.Take(Load(head, removed_record::NameLength));
      if (name.empty()) return Problem::kBadRecord;
      Event event{false, NameOf(name), record, reader.at(), Load(head, removed_record::Size)};
      for (std::uint64_t left = event.size; left > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (reader.Take(piece).empty()) return Problem::kBadRecord;
        left -= piece;
      }
      if (build) loaded.events.push_back(std::move(event));
    } else if (k == kRange || k == kSum) {
      Image<range_record::kSize> head{};
      if (!TakeHead(reader, k, head)) return Problem::kBadRecord;
      RangeRecord range{static_cast<Kind>(k), static_cast<std::uint16_t>(Load(head, range_record::File)),
                        static_cast<std::uint16_t>(Load(head, range_record::Length)),
                        Load(head, range_record::Offset), static_cast<std::uint32_t>(Load(head, range_record::NewSum)),
                        {}};
      if (range.file >= loaded.entries.size() || range.length == 0 || range.length > kSector) {
        return Problem::kBadRecord;
      }
      const Entry& entry = loaded.entries[range.file];
      if (entry.created || range.offset + range.length > entry.size_before) return Problem::kBadRecord;
      if (k == kRange) {
        range.original = reader.Take(range.length);
        if (range.original.empty()) return Problem::kBadRecord;
      }
      const Problem problem = visit(range);
      if (problem != Problem::kNone) return problem;
    } else {
      return Problem::kBadRecord;
    }
  }
  return Problem::kNone;
}

std::uint32_t SumOf(io::File& file, std::uint64_t from, std::uint64_t to, bool& failed) {
  Reader reader(file, from, to);
  std::uint32_t sum = 0;
  while (!reader.done()) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - reader.at()));
    std::span<const std::uint8_t> bytes = reader.Take(piece);
    if (bytes.empty()) {
      failed = true;
      return 0;
    }
    sum = Crc(sum, bytes.data(), bytes.size());
  }
  return sum;
}

// Which entries the run removed after it opened them.
void MarkGone(Loaded& loaded) {
  for (const Event& event : loaded.events) {
    if (event.created) continue;
    for (Entry& entry : loaded.entries) {
      if (entry.name == event.name && entry.record < event.record) entry.gone_later = true;
    }
  }
}

// Opens the journal and checks all but the files it names.
Result LoadJournal(Files& files, const std::string& name, Loaded& loaded) {
  Opened opened = files.Open(name, io::Mode::kRead);
  if (opened.file == nullptr) {
    if (opened.cause == io::Cause::kNotFound) return Result{};
    return Refused(Problem::kUnreadable, name, 0, opened.cause);
  }
  loaded.file = std::move(opened.file);
  const io::SizeResult size = loaded.file->Size();
  if (size.failed) return Refused(Problem::kUnreadable, name, 0, io::Cause::kIo);
  Image<header::kSize> image{};
  const io::ReadResult read = loaded.file->ReadAt(0, image.data(), image.size());
  if (read.failed) return Refused(Problem::kUnreadable, name, 0, io::Cause::kIo);
  if (read.count < image.size()) return Refused(Problem::kCut, name);
  if (!std::equal(kMagic.begin(), kMagic.end(), image.begin()) ||
      Load(image, header::Version) != kVersion) {
    return Refused(Problem::kNoHeader, name);
  }
  if (Load(image, header::HeaderSum) != Crc(0, image.data(), header::HeaderSum.offset)) {
    return Refused(Problem::kHeaderSum, name);
  }
  Header& h = loaded.header;
  h = Header{static_cast<std::uint32_t>(Load(image, header::Flags)), Load(image, header::Committed),
             static_cast<std::uint32_t>(Load(image, header::RecordsSum)), Load(image, header::UndoSize),
             static_cast<std::uint32_t>(Load(image, header::UndoSum))};
  if (h.committed < header::kSize || h.committed > size.bytes ||
      ((h.flags & kUndo) != 0 && h.undo_size > size.bytes - h.committed)) {
    return Refused(Problem::kCut, name);
  }
  bool failed = false;
  if (SumOf(*loaded.file, header::kSize, h.committed, failed) != h.records_sum) {
    return Refused(failed ? Problem::kUnreadable : Problem::kRecordsSum, name);
  }
  if ((h.flags & kUndo) != 0 &&
      SumOf(*loaded.file, h.committed, h.committed + h.undo_size, failed) != h.undo_sum) {
    return Refused(failed ? Problem::kUnreadable : Problem::kUndoSum, name);
  }
  const Problem problem = WalkRecords(loaded, true, [](const RangeRecord&) { return Problem::kNone; });
  if (problem != Problem::kNone) return Refused(problem, name);
  MarkGone(loaded);
  return Succeeded();
}

bool CreatedAfter(const Loaded& loaded, const std::string& name, std::size_t record) {
  return std::ranges::any_of(loaded.events, [&](const Event& event) {
    return event.created && event.name == name && event.record > record;
  });
}

bool There(Files& files, const std::string& name) {
  Opened opened = files.Open(name, io::Mode::kRead);
  if (opened.file == nullptr) return !io::MeansNoFile(opened.cause);
  static_cast<void>(opened.file->Close());
  return true;
}

// A file the run was killed removing holds the bytes its record holds.
bool HoldsRemovedBytes(Files& files, Loaded& loaded, const Event& event) {
  Opened opened = files.Open(event.name, io::Mode::kRead);
  if (opened.file == nullptr) return false;
  const io::SizeResult size = opened.file->Size();
  bool failed = size.failed || size.bytes != event.size;
  const std::uint32_t sum = failed ? 0 : SumOf(*opened.file, 0, size.bytes, failed);
  static_cast<void>(opened.file->Close());
  return !failed && sum == SumOf(*loaded.file, event.at, event.at + event.size, failed) && !failed;
}

// Whether the files hold what the unfinished run could have left; opens,
// for update, every file whose bytes go back.
Result CheckFiles(Files& files, Loaded& loaded) {
  const bool rolling = (loaded.header.flags & kRollingBack) != 0;
  for (Entry& entry : loaded.entries) {
    if (entry.created || entry.gone_later) continue;
    Opened opened = files.Open(entry.name, io::Mode::kUpdate);
    if (opened.file == nullptr) return Refused(Problem::kFileMissing, entry.name, 0, opened.cause);
    entry.file = std::move(opened.file);
    const io::SizeResult size = entry.file->Size();
    if (size.failed) return Failed(entry.name, io::Cause::kIo);
    if (size.bytes < entry.size_before) return Refused(Problem::kChanged, entry.name, size.bytes);
  }
  for (const Event& event : loaded.events) {
    if (!event.created && !rolling && !CreatedAfter(loaded, event.name, event.record) &&
        There(files, event.name) && !HoldsRemovedBytes(files, loaded, event)) {
      return Refused(Problem::kFileThere, event.name);
    }
  }
  // A range that holds neither its original nor its first new bytes waits
  // for a later checksum of it.
  std::map<std::pair<std::uint16_t, std::uint64_t>, std::uint32_t> waiting;
  std::array<std::uint8_t, kSector> now{};
  Result failed;
  const Problem problem = WalkRecords(loaded, false, [&](const RangeRecord& range) {
    Entry& entry = loaded.entries[range.file];
    if (entry.gone_later) return Problem::kNone;
    const auto key = std::make_pair(range.file, range.offset);
    if (range.kind == kSum) {
      auto it = waiting.find(key);
      if (it != waiting.end() && it->second == range.sum) waiting.erase(it);
      return Problem::kNone;
    }
    const io::ReadResult read = entry.file->ReadAt(range.offset, now.data(), range.length);
    if (read.failed || read.count < range.length) {
      failed = Failed(entry.name, io::Cause::kIo);
      return Problem::kFailed;
    }
    const std::uint32_t sum = Crc(0, now.data(), range.length);
    if (!std::equal(range.original.begin(), range.original.end(), now.begin()) && sum != range.sum) {
      waiting[key] = sum;
    }
    return Problem::kNone;
  });
  if (problem == Problem::kFailed) return failed;
  if (problem != Problem::kNone) return Refused(problem);
  if (!waiting.empty()) {
    const auto& [file, offset] = waiting.begin()->first;
    return Refused(Problem::kChanged, loaded.entries[file].name, offset);
  }
  return Succeeded();
}

// A removed file comes back whole under its name, or not at all.
io::Status Recreate(Files& files, Loaded& loaded, const Event& event, const std::string& temporary) {
  Opened opened = files.Open(temporary, io::Mode::kCreate);
  if (opened.file == nullptr) return io::Status(opened.cause);
  Reader reader(*loaded.file, event.at, event.at + event.size);
  io::Status done = true;
  for (std::uint64_t at = 0; done && !reader.done();) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, event.size - at));
    std::span<const std::uint8_t> bytes = reader.Take(piece);
    done = bytes.empty() ? io::Status(io::Cause::kIo) : opened.file->WriteAt(at, bytes.data(), piece);
    at += piece;
  }
  if (done) done = opened.file->Sync();
  const io::Status closed = opened.file->Close();
  if (done) done = closed;
  if (done) done = files.Rename(temporary, event.name);
  return done;
}

Result PutBack(Files& files, Loaded& loaded, const Names& journal) {
  for (auto event = loaded.events.rbegin(); event != loaded.events.rend(); ++event) {
    const io::Status done = event->created ? files.Remove(event->name)
                                           : Recreate(files, loaded, *event, journal.temporary);
    if (!done && done.cause != io::Cause::kNotFound) return Failed(event->name, done.cause);
  }
  if (!loaded.events.empty()) files.SyncDirectory(journal.path);
  Result failed;
  const Problem problem = WalkRecords(loaded, false, [&](const RangeRecord& range) {
    if (range.kind == kSum) return Problem::kNone;
    Entry& entry = loaded.entries[range.file];
    if (entry.file == nullptr) {
      Opened opened = files.Open(entry.name, io::Mode::kUpdate);
      entry.file = std::move(opened.file);
      if (entry.file == nullptr) {
        failed = Failed(entry.name, opened.cause);
        return Problem::kFailed;
      }
    }
    const io::Status written = entry.file->WriteAt(range.offset, range.original.data(), range.length);
    if (!written) {
      failed = Failed(entry.name, written.cause);
      return Problem::kFailed;
    }
    return Problem::kNone;
  });
  if (problem == Problem::kFailed) return failed;
  if (problem != Problem::kNone) return Refused(problem, journal.path);
  for (Entry& entry : loaded.entries) {
    if (entry.file == nullptr) continue;
    const io::SizeResult size = entry.file->Size();
    io::Status done = size.failed ? io::Status(io::Cause::kIo) : entry.file->Sync();
    const io::Status closed = entry.file->Close();
    entry.file.reset();
    if (done) done = closed;
    if (done && size.bytes > entry.size_before) done = files.Resize(entry.name, entry.size_before);
    if (!done) return Failed(entry.name, done.cause);
  }
  return Succeeded();
}

}  // namespace

Result Inspect(Files& files, const std::string& journal) {
  Loaded loaded;
  return LoadJournal(files, journal, loaded);
}

Result Rollback(Files& files, const Names& journal) {
  Loaded loaded;
  Result result = LoadJournal(files, journal.path, loaded);
  if (result.outcome != Outcome::kDone) return result;
  result = CheckFiles(files, loaded);
  if (result.outcome != Outcome::kDone) return result;
  if ((loaded.header.flags & kRollingBack) == 0) {
    Opened marked = files.Open(journal.path, io::Mode::kUpdate);
    if (marked.file == nullptr) return Failed(journal.path, marked.cause);
    Header h = loaded.header;
    h.flags |= kRollingBack;
    const io::Status done = WriteHeaderTo(*marked.file, h);
    const io::Status closed = marked.file->Close();
    if (!done || !closed) return Failed(journal.path, CauseOr(done, closed.cause));
  }
  result = PutBack(files, loaded, journal);
  if (result.outcome != Outcome::kDone) return result;
  static_cast<void>(loaded.file->Close());
  const io::Status removed = files.Remove(journal.path);
  if (!removed) return Failed(journal.path, removed.cause);
  files.SyncDirectory(journal.path);
  return result;
}

namespace {

// Whether every file holds exactly what the run left: each range, then each
// file whole (offset kAbsent where only bytes outside its ranges differ).
Result CheckLeft(Files& files, Loaded& undo) {
  Reader reader(*undo.file, undo.header.committed, undo.header.committed + undo.header.undo_size);
  std::array<std::uint8_t, kSector> now{};
  for (const Entry& entry : undo.entries) {
    std::span<const std::uint8_t> head = reader.Take(undo_file::kSize);
    if (head.empty()) return Refused(Problem::kBadRecord);
    const std::uint64_t size_after = Load(head, undo_file::SizeAfter);
    const auto whole = static_cast<std::uint32_t>(Load(head, undo_file::Sum));
    const std::uint64_t ranges = Load(head, undo_file::Ranges);
    Opened opened = files.Open(entry.name, io::Mode::kRead);
    if (size_after == kAbsent) {
      if (opened.file != nullptr || !io::MeansNoFile(opened.cause)) {
        return Refused(Problem::kFileThere, entry.name);
      }
      continue;
    }
    if (opened.file == nullptr) return Refused(Problem::kFileMissing, entry.name, 0, opened.cause);
    for (std::uint64_t i = 0; i < ranges; ++i) {
      std::span<const std::uint8_t> range = reader.Take(undo_range::kSize);
      if (range.empty()) return Refused(Problem::kBadRecord);
      const std::uint64_t offset = Load(range, undo_range::Offset);
      const auto length = static_cast<std::size_t>(Load(range, undo_range::Length));
      if (length > kSector) return Refused(Problem::kBadRecord);
      const io::ReadResult read = opened.file->ReadAt(offset, now.data(), length);
      if (read.failed) return Failed(entry.name, io::Cause::kIo);
      if (read.count < length || Crc(0, now.data(), length) != Load(range, undo_range::Sum)) {
        return Refused(Problem::kChanged, entry.name, offset);
      }
    }
    const io::SizeResult size = opened.file->Size();
    bool failed = size.failed;
    const std::uint32_t sum = failed ? 0 : SumOf(*opened.file, 0, size.bytes, failed);
    static_cast<void>(opened.file->Close());
    if (failed) return Failed(entry.name, io::Cause::kIo);
    if (size.bytes != size_after || sum != whole) return Refused(Problem::kChanged, entry.name, kAbsent);
  }
  for (const Event& event : undo.events) {
    if (!event.created && !CreatedAfter(undo, event.name, event.record) && There(files, event.name)) {
      return Refused(Problem::kFileThere, event.name);
    }
  }
  return reader.done() ? Succeeded() : Refused(Problem::kBadRecord);
}

// The undo file, copied whole, takes the journal's name.
io::Status Install(Files& files, Loaded& undo, const Names& journal) {
  Opened copy = files.Open(journal.temporary, io::Mode::kCreate);
  if (copy.file == nullptr) return io::Status(copy.cause);
  const io::SizeResult size = undo.file->Size();
  std::vector<std::uint8_t> buffer;
  std::uint64_t at = 0;
  io::Status done = size.failed ? io::Status(io::Cause::kIo)
                                : StreamFile(*undo.file, size.bytes, buffer,
                                             [&](const std::uint8_t* bytes, std::size_t n) {
                                               const io::Status written = copy.file->WriteAt(at, bytes, n);
                                               at += n;
                                               return written;
                                             });
  if (done) done = copy.file->Sync();
  const io::Status closed = copy.file->Close();
  if (done) done = closed;
  if (done) done = files.Rename(journal.temporary, journal.path);
  files.SyncDirectory(journal.path);
  return done;
}

}  // namespace

Result ApplyUndo(Files& files, const std::string& undo, const Names& journal) {
  Loaded loaded;
  Result result = LoadJournal(files, undo, loaded);
  if (result.outcome == Outcome::kNone) return Refused(Problem::kUnreadable, undo, 0, io::Cause::kNotFound);
  if (result.outcome != Outcome::kDone) return result;
  if ((loaded.header.flags & kUndo) == 0) return Refused(Problem::kNotUndo, undo);
  // A journal of this very undo, left by a kill: finish it.
  Loaded waiting;
  result = LoadJournal(files, journal.path, waiting);
  if (result.outcome != Outcome::kNone) {
    if (result.outcome == Outcome::kDone && waiting.header.SameRun(loaded.header)) {
      waiting.file.reset();
      return Rollback(files, journal);
    }
    return Refused(Problem::kOtherJournal, journal.path);
  }
  result = CheckLeft(files, loaded);
  if (result.outcome != Outcome::kDone) return result;
  const io::Status installed = Install(files, loaded, journal);
  if (!installed) return Failed(journal.path, installed.cause);
  loaded.file.reset();
  return Rollback(files, journal);
}

}  // namespace tavorin::rollback
