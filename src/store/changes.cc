#include "store/changes.h"

// Records are found through the overlay's changed ranges, not by a scan of the
// whole file, so a view costs what the commands changed, not the host's size;
// the disk's records are read in pieces of many at a time.

#include <algorithm>
#include <array>
#include <vector>

#include "store/fatal.h"
#include "store/index_files.h"
#include "store/overlay.h"
#include "store/session.h"

namespace tavorin::changes {

namespace {

std::string NameOf(FileId file) {
  if (file >= FileId::kIndex) {
    return BoardIndexName(static_cast<std::uint16_t>(static_cast<int>(file) - static_cast<int>(FileId::kIndex)));
  }
  return CatalogueEntry(file).name;
}

// The paths of the host's files, each resolved at its first use in a check:
// a check changes no name on the disk, and a lookup of the system file's name
// makes the store learn the directory's names afresh.
const std::string& PathOf(Session& session, FileId file) {
  std::string& path = session.ChangePaths()[static_cast<std::size_t>(file)];
  if (path.empty()) path = DataPath(session, NameOf(file));
  return path;
}

constexpr std::size_t kLargestRecord = user_record::kSize;

// The slot numbers of the kind that bytes [offset, offset + size) touch.
struct SlotRange {
  std::uint64_t first;
  std::uint64_t last;
};

SlotRange SlotsTouched(const RecordKind& kind, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t first = offset < kind.base ? 0 : (offset - kind.base) / kind.stride;
  return {first, (offset + size - 1 - kind.base) / kind.stride};
}

std::uint64_t NumberOfSlot(const RecordKind& kind, std::uint64_t slot) {
  return kind.one_based ? slot + 1 : slot;
}

// The record as ReadOriginalRecord gives it, but for the look at the disk's
// file that a caller inside ForEachChange leaves to it.
bool ReadOriginalUnchecked(Session& session, const RecordKind& kind, std::uint32_t number,
                           std::span<std::uint8_t> image) {
  std::fill(image.begin(), image.end(), 0);
  return overlay::ReadOriginal(session, PathOf(session, kind.file), RecordOffset(kind, number),
                               image.data(), image.size()) == image.size();
}

void ForgetPaths(Session& session) {
  for (std::string& path : session.ChangePaths()) path.clear();
}

}  // namespace

void Begin(Session& session) {
  ForgetPaths(session);
  overlay::Begin(session);
}

void Reset(Session& session) { overlay::Reset(session); }

void End(Session& session) {
  overlay::End(session);
  ForgetPaths(session);
}

bool ReadOriginalRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                        std::span<std::uint8_t> image) {
  const bool whole = ReadOriginalUnchecked(session, kind, number, image);
  overlay::CheckMappedReads(session, PathOf(session, kind.file));
  return whole;
}

bool ReadCurrentRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                       std::span<std::uint8_t> image) {
  return overlay::ReadCurrent(session, PathOf(session, kind.file), RecordOffset(kind, number),
                              image.data(), image.size()) == image.size();
}

void ForEachChangedRecord(Session& session, const RecordKind& kind,
                          const std::function<void(std::uint32_t, Bytes, Bytes)>& visit) {
  std::array<std::uint8_t, kLargestRecord> was_bytes{};
  std::array<std::uint8_t, kLargestRecord> now_bytes{};
  const std::span<std::uint8_t> was(was_bytes.data(), kind.size);
  const std::span<std::uint8_t> now(now_bytes.data(), kind.size);
  std::uint64_t next = 0;  // the first slot not yet looked at
  overlay::ForEachChange(
      session, PathOf(session, kind.file), [&](std::uint64_t offset, std::uint64_t size) {
        if (offset + size <= kind.base) return;
        const SlotRange slots = SlotsTouched(kind, offset, size);
        for (std::uint64_t slot = std::max(slots.first, next); slot <= slots.last; ++slot) {
          const std::uint64_t number = NumberOfSlot(kind, slot);
          if (number > 0xFFFFFFFFu) break;
          const auto n = static_cast<std::uint32_t>(number);
          ReadOriginalUnchecked(session, kind, n, was);
          if (!ReadCurrentRecord(session, kind, n, now)) continue;
          if (std::equal(was.begin(), was.end(), now.begin())) continue;
          visit(n, Bytes(was), Bytes(now));
        }
        next = std::max(next, slots.last + 1);
      });
}

void ForEachOriginalRecord(Session& session, const RecordKind& kind, std::uint64_t last,
                           const std::function<void(std::uint32_t, Bytes)>& visit) {
  constexpr std::uint64_t kSlotsPerPiece = 256;
  const std::string& path = PathOf(session, kind.file);
  const std::uint64_t first = NumberOfSlot(kind, 0);
  std::vector<std::uint8_t> buffer(kSlotsPerPiece * kind.stride);
  for (std::uint64_t n = first; n <= last; n += kSlotsPerPiece) {
    const Bytes piece(
        buffer.data(),
        overlay::ReadOriginal(session, path, RecordOffset(kind, static_cast<std::uint32_t>(n)),
                              buffer.data(), buffer.size()));
    overlay::CheckMappedReads(session, path);
    for (std::uint64_t i = 0; i < kSlotsPerPiece && n + i <= last; ++i) {
      if (i * kind.stride + kind.size > piece.size()) return;
      visit(static_cast<std::uint32_t>(n + i), piece.subspan(i * kind.stride, kind.size));
    }
  }
}

bool Existed(Session& session, FileId file) {
  const std::string& path = PathOf(session, file);
  const io::Failure refusal = overlay::RefusalOf(session, path);
  // What is no host file stands for none; a file that is there and could not
  // be opened (the disk failed, access was refused) is no absent file.
  if (refusal.cause != io::Cause::kNone && !io::MeansNoFile(refusal.cause)) {
    io::NoteFailure(refusal);
    StopCannotRead(session, NameOf(file));
  }
  return overlay::StateOf(session, path).existed;
}

std::uint64_t OriginalSize(Session& session, FileId file) {
  return overlay::StateOf(session, PathOf(session, file)).original_size;
}

FileChange ChangeOf(Session& session, FileId file) {
  const std::string& path = PathOf(session, file);
  // A file the overlay never saw was neither opened nor created.
  if (!overlay::Seen(session, path)) return FileChange::kNone;
  const overlay::FileState state = overlay::StateOf(session, path);
  if (!state.existed && state.exists) return FileChange::kCreated;
  return overlay::Changed(session, path) ? FileChange::kChanged : FileChange::kNone;
}

bool AnyFileChanged(Session& session) {
  for (const std::string& path : overlay::Paths(session)) {
    if (overlay::Changed(session, path)) return true;
  }
  return false;
}

void ForEachChangedFile(Session& session, const std::function<void(const std::string&)>& visit) {
  for (const std::string& path : overlay::Paths(session)) {
    if (overlay::Changed(session, path)) visit(path);
  }
}

}  // namespace tavorin::changes
