#pragma once

// The file catalogue: every file of the data directory with its open policy,
// and every record kind with its place in its file. One descriptor per record
// kind and one transfer routine serve all the named record operations.
//
// Record offsets are computed exactly, never wrapping: a record that does not
// lie wholly below 4 GiB does not exist, and moving it transfers nothing.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "store/fatal.h"
#include "store/handle_table.h"
#include "store/records.h"
#include "store/texts.h"

namespace tavorin {

enum class OpenPolicy {
  kSilentFlag,    // "rb+"; 0 when open, 1 when not; prints nothing
  kMustExist,     // "rb+"; a missing file stops the program
  kOpenOrCreate,  // "rb+", else created with "wb" (result 1); else a stop
  kPerCall,       // the board index files: opened inside each operation
};

struct FileEntry {
  const char* name;  // within the data directory, such as "(tw)sysd"
  OpenPolicy policy;
  std::optional<HostText> open_failure;  // message of a stop
};

// Every board index file shares the entry of FileId::kIndex.
const FileEntry& CatalogueEntry(FileId id);

// Opens the file by its policy and returns what the policy says.
int OpenFile(Session& session, FileId id);
int CloseFile(Session& session, FileId id);

// No record lies at or beyond 4 GiB: the host's offsets are 32-bit.
inline constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

struct RecordKind {
  FileId file;
  std::uint32_t base;    // offset of the first record, or of the section
  std::uint32_t stride;  // slot size; 0 for a section at a fixed offset
  std::uint32_t size;    // bytes moved, never more than the slot
  std::uint8_t number_bits;  // width of the record number: 16 or 32; 0 for a section
  bool one_based;            // number 0 is refused; record n lies at base + stride * (n - 1)
  std::optional<HostText> read_guard;  // coding-error message of a refused number
  std::optional<HostText> write_guard;
  const char* name = nullptr;  // as the host's documents name the record or section
};

namespace kinds {
inline constexpr std::uint8_t k16 = 16;
}  // namespace kinds

namespace record_access {

inline std::uint32_t CutToWidth(const RecordKind& kind, std::uint32_t number) {
  return kind.number_bits == kinds::k16 ? (number & 0xFFFFu) : number;
}

inline void Guard(const RecordKind& kind, std::uint32_t number, std::optional<HostText> message) {
  if (kind.one_based && CutToWidth(kind, number) == 0) StopCodingError(*message);
}

inline bool Exists(const RecordKind& kind, std::uint64_t offset) {
  return offset + kind.size <= kFourGiB;
}

}  // namespace record_access

// Exact byte offset of record `number`, the number first cut to its width.
inline std::uint64_t RecordOffset(const RecordKind& kind, std::uint32_t number) {
  std::uint64_t n = record_access::CutToWidth(kind, number);
  if (kind.one_based) n -= 1;
  return kind.base + std::uint64_t{kind.stride} * n;
}

// How many records of the kind, counted from its first number (1, or 0 where
// there is no guard), lie wholly inside the file as it is now.
std::uint64_t WholeRecords(Session& session, const RecordKind& kind);

// One transfer through the store; 1 when the whole record moved, else 0.
// Inline, so that where the kind is a constant its arithmetic folds away.
inline std::size_t ReadRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                              std::uint8_t* buffer) {
  record_access::Guard(kind, number, kind.read_guard);
  std::uint64_t offset = RecordOffset(kind, number);
  if (!record_access::Exists(kind, offset)) return 0;
  return TransferRecord(session, kind.file, offset, buffer, kind.size, Direction::kRead);
}

inline std::size_t WriteRecord(Session& session, const RecordKind& kind, std::uint32_t number,
                               const std::uint8_t* buffer) {
  record_access::Guard(kind, number, kind.write_guard);
  std::uint64_t offset = RecordOffset(kind, number);
  if (!record_access::Exists(kind, offset)) return 0;
  // The transfer routine moves both ways through one buffer pointer; a write
  // never changes the caller's bytes.
  return TransferRecord(session, kind.file, offset, const_cast<std::uint8_t*>(buffer), kind.size,
                        Direction::kWrite);
}

namespace kinds {

inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t k32 = 32;

constexpr RecordKind Section(std::uint32_t offset, std::uint32_t size, const char* name) {
  return RecordKind{FileId::kSystem, offset, 0, size, kNone, false, std::nullopt, std::nullopt,
                    name};
}

inline constexpr RecordKind kUserInfo = Section(200, user_info::kSize, "UserInfo");
inline constexpr RecordKind kStampInfo = Section(400, stamp_info::kSize, "StampInfo");
inline constexpr RecordKind kLogInfo = Section(500, log_info::kSize, "LogInfo");
inline constexpr RecordKind kMailInfo = Section(700, mail_info::kSize, "MailInfo");
inline constexpr RecordKind kBbsInfo = Section(900, title_info::kSize, "BbsInfo");
inline constexpr RecordKind kFswInfo = Section(31300, title_info::kSize, "FswInfo");
inline constexpr RecordKind kSection41500 = Section(41500, opaque::kSection41500Size, "Section41500");
inline constexpr RecordKind kSection42000 = Section(42000, opaque::kSection42000Size, "Section42000");
inline constexpr RecordKind kSection42100 = Section(42100, opaque::kSection42100Size, "Section42100");
inline constexpr RecordKind kMonthlyInfo = Section(42200, monthly_info::kSize, "MonthlyInfo");
inline constexpr RecordKind kSection42300 = Section(42300, opaque::kSection42300Size, "Section42300");

inline constexpr RecordKind kBoardRecord{
    FileId::kSystem, 1100, 200, board_record::kSize, k16, false, std::nullopt, std::nullopt,
    "BoardRecord"};
inline constexpr RecordKind kFileAreaRecord{
    FileId::kSystem, 31500, 200, file_area_record::kSize, k16, false, std::nullopt, std::nullopt,
    "FileAreaRecord"};
inline constexpr RecordKind kUserRecord{
    FileId::kUser, 0, 2000, user_record::kSize, k16, false, std::nullopt, std::nullopt,
    "UserRecord"};
inline constexpr RecordKind kLogEntry{
    FileId::kLog, 0, 100, opaque::kLogEntrySize, k32, false, std::nullopt, std::nullopt,
    "LogEntry"};


constexpr RecordKind Numbered(FileId file, std::uint32_t base, std::uint32_t stride,
                              std::uint32_t size, std::uint8_t bits, HostText read_guard,
                              HostText write_guard, const char* name) {
  return RecordKind{file, base, stride, size, bits, true, read_guard, write_guard, name};
}

inline constexpr RecordKind kMailTitle =
    Numbered(FileId::kMail, 0, 256, mail_title::kSize, k32, texts::kVornTitleReadZero,
             texts::kVornTitleWriteZero, "MailTitle");
inline constexpr RecordKind kBbsTitle =
    Numbered(FileId::kBbs, 0, 200, bbs_title::kSize, k32, texts::kBbsTitleReadZero,
             texts::kBbsTitleWriteZero, "BbsTitle");
inline constexpr RecordKind kFswTitle =
    Numbered(FileId::kFsw, 0, 256, fsw_title::kSize, k32, texts::kFswTitleReadZero,
             texts::kFswTitleWriteZero, "FswTitle");
inline constexpr RecordKind kGmrsId = Numbered(FileId::kGmrs, 0, 50, opaque::kGmrsIdSize, k32,
                                               texts::kGmrsIdZero, texts::kGmrsIdZero, "GmrsId");
inline constexpr RecordKind kGmrsRec =
    Numbered(FileId::kGmrs, 50000, 2000, opaque::kGmrsRecSize, k32, texts::kGmrsRecZero,
             texts::kGmrsRecZero, "GmrsRec");
inline constexpr RecordKind kGmtkRec = Numbered(FileId::kGmtk, 0, 64, opaque::kGmtkRecSize, k32,
                                                texts::kGmtkRecZero, texts::kGmtkRecZero, "GmtkRec");
inline constexpr RecordKind kChatMsg = Numbered(FileId::kLoop, 0, 100, opaque::kLoopMsgSize, k16,
                                                texts::kChatMsgZero, texts::kChatMsgZero, "ChatMsg");
inline constexpr RecordKind kSysMsg =
    Numbered(FileId::kLoop, 20000, 100, opaque::kLoopMsgSize, k16, texts::kSysMsgZero,
             texts::kSysMsgZero, "SysMsg");
inline constexpr RecordKind kAiMsg =
    Numbered(FileId::kLoop, 1020000, 100, opaque::kLoopMsgSize, k16, texts::kAiMsgZero,
             texts::kAiMsgZero, "AiMsg");
inline constexpr RecordKind kBoardIndexEntry =
    Numbered(FileId::kIndex, 0, 16, board_index_entry::kSize, k16, texts::kBoardIndexGuard,
             texts::kBoardIndexGuard, "BoardIndexEntry");

// The system file's sections and area records in file order, each with the
// number of records it holds; the last one ends where the file ends.
struct SystemFilePart {
  const RecordKind* kind;
  std::uint32_t count;
};
inline constexpr SystemFilePart kSystemFileParts[] = {
    {&kUserInfo, 1},     {&kStampInfo, 1},       {&kLogInfo, 1},         {&kMailInfo, 1},
    {&kBbsInfo, 1},      {&kBoardRecord, kBoardCount}, {&kFswInfo, 1},   {&kFileAreaRecord, kLastFileArea + 1},
    {&kSection41500, 1}, {&kSection42000, 1},    {&kSection42100, 1},    {&kMonthlyInfo, 1},
    {&kSection42300, 1},
};
inline constexpr std::uint64_t kSystemFileSize = std::uint64_t{kSection42300.base} + kSection42300.size;

}  // namespace kinds

}  // namespace tavorin
