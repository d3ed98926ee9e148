/*
 * Looks up a file's name and open policy by id, opens it by that policy, and counts the records it
 * holds. Opening tries update mode first; only when that fails does the policy choose between a
 * quiet 1, a create and a stop.
 */
#include "store/catalogue.h"

#include <algorithm>
#include <array>

#include "store/fatal.h"

namespace tavorin {

namespace {

// Indexed by the value of FileId, so the rows must keep that enum's order, index files last.
constexpr std::array<FileEntry, static_cast<std::size_t>(FileId::kIndex) + 1> kFiles{{
    {"(tw)sysd", OpenPolicy::kSilentFlag, std::nullopt},
    {"(tw)user", OpenPolicy::kSilentFlag, std::nullopt},
    {"(tw)bbst", OpenPolicy::kMustExist, texts::kBbsMissing},
    {"(tw)urec", OpenPolicy::kMustExist, texts::kLogMissing},
    {"(tw)mail", OpenPolicy::kSilentFlag, std::nullopt},
    {"(tw)fswt", OpenPolicy::kMustExist, texts::kFswMissing},
    {"(tw)gmrs", OpenPolicy::kOpenOrCreate, texts::kGmrsCannotOpen},
    {"(tw)gmtk", OpenPolicy::kOpenOrCreate, texts::kGmtkCannotOpen},
    {"(tw)loop", OpenPolicy::kOpenOrCreate, texts::kLoopCannotOpen},
    {"(tv)undo", OpenPolicy::kPerCall, std::nullopt},
    {"(ix)b000", OpenPolicy::kPerCall, texts::kIndexCannotOpen},
}};

}  // namespace

const FileEntry& CatalogueEntry(FileId id) {
  // Ids past kIndex, one per board, are cut to the last row.
  return kFiles[std::min(static_cast<std::size_t>(id), kFiles.size() - 1)];
}

int OpenFile(Session& session, FileId id) {
  const FileEntry& entry = CatalogueEntry(id);
  if (OpenStream(session, id, entry.name, io::Mode::kUpdate)) return 0;
  switch (entry.policy) {
    case OpenPolicy::kSilentFlag:
      return 1;
    case OpenPolicy::kMustExist:
      StopOnFailure(session, *entry.open_failure);
    case OpenPolicy::kOpenOrCreate:
    case OpenPolicy::kPerCall:
      // "x": a file that exists but cannot be opened for update is never
      // emptied by the create.
      if (CreateStream(session, id, entry.name)) return 1;
      StopOnFailure(session, *entry.open_failure);
  }
  return 1;
}

int CloseFile(Session& session, FileId id) { return CloseStream(session, id); }

std::uint64_t WholeRecords(Session& session, const RecordKind& kind) {
  std::uint64_t end = StreamSize(session, kind.file);
  if (end > kFourGiB) end = kFourGiB;
  // Keeps the unsigned subtraction below from wrapping when not even one record fits.
  if (end < std::uint64_t{kind.base} + kind.size) return 0;
  if (kind.stride == 0) return 1;
  // The last slot may be short: with base 0, stride 100 and size 80, 280 bytes hold 3 records, 279
  // only 2.
  std::uint64_t count = (end - kind.base - kind.size) / kind.stride + 1;
  std::uint64_t numbers = std::uint64_t{1} << (kind.number_bits == kinds::k16 ? 16 : 32);
  // Number 0 is refused, so 16 bits reach 65535 records, not 65536.
  if (kind.one_based) numbers -= 1;
  return count < numbers ? count : numbers;
}

}  // namespace tavorin
