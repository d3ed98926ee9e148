#pragma once

// Record layouts of the host's files. A field is data: offset, width and name.
// Every record kind declares its size and fields once here; commands reach the
// fields by name through Get and Set, and keep record images as raw byte arrays
// of the record's size, so bytes that no field names are carried through.
// Integer fields are 1, 2 or 4 bytes wide; wider fields are texts or byte runs.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/bytes.h"

namespace tavorin {

struct Field {
  std::uint32_t offset;
  std::uint32_t width;
  const char* name;
};

template <std::size_t N>
using Image = std::array<std::uint8_t, N>;

// An array of equal sub-records inside a record, such as the per-board
// entries of a user record.
struct Region {
  std::uint32_t base;
  std::uint32_t stride;
  std::uint32_t count;
};

// Field f of element i of region r, as a field of the enclosing record.
constexpr Field Element(Region r, std::uint32_t i, Field f) {
  return Field{r.base + r.stride * i + f.offset, f.width, f.name};
}

// The accessors are inline: the commands call them for every field of
// millions of records, and with the field a constant the width switch folds
// away and leaves a plain load or store of bytes.
inline std::uint32_t Get(std::span<const std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  const std::uint8_t* p = image.data() + f.offset;
  switch (f.width) {
    case 1: return p[0];
    case 2: return LoadU16(p);
    case 4: return LoadU32(p);
  }
  assert(false && "Get on a field that is not an integer");
  return 0;
}

inline void Set(std::span<std::uint8_t> image, Field f, std::uint32_t value) {
  assert(f.offset + f.width <= image.size());
  std::uint8_t* p = image.data() + f.offset;
  switch (f.width) {
    case 1: p[0] = static_cast<std::uint8_t>(value); return;
    case 2: StoreU16(p, static_cast<std::uint16_t>(value)); return;
    case 4: StoreU32(p, value); return;
  }
  assert(false && "Set on a field that is not an integer");
}

inline std::span<std::uint8_t> FieldBytes(std::span<std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  return image.subspan(f.offset, f.width);
}

inline std::span<const std::uint8_t> FieldView(std::span<const std::uint8_t> image, Field f) {
  assert(f.offset + f.width <= image.size());
  return image.subspan(f.offset, f.width);
}

// True when every field lies inside a record of `size` bytes and no two overlap.
constexpr bool FieldsFit(std::initializer_list<Field> fields, std::uint32_t size) {
  for (const Field& a : fields) {
    if (a.width == 0 || a.offset + a.width > size) return false;
    for (const Field& b : fields) {
      if (&a == &b) continue;
      if (a.offset < b.offset + b.width && b.offset < a.offset + a.width) return false;
    }
  }
  return true;
}

// --- System file sections ---------------------------------------------------

namespace user_info {
inline constexpr std::uint32_t kSize = 28;
inline constexpr Field UserCount{24, 2, "UserCount"};
static_assert(FieldsFit({UserCount}, kSize));
}  // namespace user_info

namespace stamp_info {
inline constexpr std::uint32_t kSize = 57;
inline constexpr Field StampDirectory{0, 32, "StampDirectory"};
inline constexpr Field StampCount{32, 4, "StampCount"};
inline constexpr Field StampWord{36, 2, "StampWord"};
inline constexpr Field StampDate{38, 9, "StampDate"};
inline constexpr Field StampTime{47, 6, "StampTime"};
inline constexpr Field StampAmPm{53, 4, "StampAmPm"};
static_assert(FieldsFit({StampDirectory, StampCount, StampWord, StampDate, StampTime, StampAmPm},
                        kSize));
}  // namespace stamp_info

namespace log_info {
inline constexpr std::uint32_t kSize = 83;
inline constexpr Field LogCount{47, 2, "LogCount"};
static_assert(FieldsFit({LogCount}, kSize));
}  // namespace log_info

namespace mail_info {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field MailTitleTotal{8, 4, "MailTitleTotal"};
static_assert(FieldsFit({MailTitleTotal}, kSize));
}  // namespace mail_info

// BbsInfo and FswInfo share one shape.
namespace title_info {
inline constexpr std::uint32_t kSize = 38;
inline constexpr Field TitleTotal{34, 4, "TitleTotal"};
static_assert(FieldsFit({TitleTotal}, kSize));
}  // namespace title_info

namespace monthly_info {
inline constexpr std::uint32_t kSize = 46;
inline constexpr Field MonthlyDate{19, 9, "MonthlyDate"};
inline constexpr Field MonthlyAmPm{28, 4, "MonthlyAmPm"};
inline constexpr Field MonthlyTime{32, 6, "MonthlyTime"};
inline constexpr Field MonthlyRunCount{38, 4, "MonthlyRunCount"};
static_assert(FieldsFit({MonthlyDate, MonthlyAmPm, MonthlyTime, MonthlyRunCount}, kSize));
}  // namespace monthly_info

// Sections that this program moves whole and never interprets.
namespace opaque {
inline constexpr std::uint32_t kSection41500Size = 328;
inline constexpr std::uint32_t kSection42000Size = 100;
inline constexpr std::uint32_t kSection42100Size = 4;
inline constexpr std::uint32_t kSection42300Size = 100;
inline constexpr std::uint32_t kLogEntrySize = 65;
inline constexpr std::uint32_t kGmrsIdSize = 50;
inline constexpr std::uint32_t kGmrsRecSize = 1519;
inline constexpr std::uint32_t kGmtkRecSize = 64;
inline constexpr std::uint32_t kLoopMsgSize = 100;
}  // namespace opaque

// --- Area records -----------------------------------------------------------

// Boards are numbered 0 to 150; file areas 1 to 30.
inline constexpr std::uint16_t kLastBoard = 150;
inline constexpr std::uint16_t kBoardCount = kLastBoard + 1;
inline constexpr std::uint16_t kLastFileArea = 30;
// Boards 1 to 50 of this type are automatic boards; boards 51 to 150 are
// ranked by their monthly counts.
inline constexpr std::uint8_t kAutomaticBoardType = 4;
inline constexpr std::uint16_t kLastAutomaticBoard = 50;
inline constexpr std::uint16_t kFirstRankedBoard = 51;

// The chain summary lies at the same offsets in board and file-area records.
namespace area_chain {
inline constexpr Field TitleCount{68, 2, "TitleCount"};
inline constexpr Field FirstTitleNo{70, 4, "FirstTitleNo"};
inline constexpr Field LastTitleNo{74, 4, "LastTitleNo"};
inline constexpr Field TailTitleNo{78, 4, "TailTitleNo"};
}  // namespace area_chain

namespace board_record {
inline constexpr std::uint32_t kSize = 141;
inline constexpr Field BoardType{65, 1, "BoardType"};
inline constexpr Field UserNo{66, 2, "UserNo"};
inline constexpr Field TitleCount = area_chain::TitleCount;
inline constexpr Field FirstTitleNo = area_chain::FirstTitleNo;
inline constexpr Field LastTitleNo = area_chain::LastTitleNo;
inline constexpr Field TailTitleNo = area_chain::TailTitleNo;
inline constexpr Field LastMonthCount{131, 2, "LastMonthCount"};
inline constexpr Field ThisMonthCount{133, 2, "ThisMonthCount"};
inline constexpr Field AutoUserNo{139, 2, "AutoUserNo"};
static_assert(FieldsFit({BoardType, UserNo, TitleCount, FirstTitleNo, LastTitleNo, TailTitleNo,
                         LastMonthCount, ThisMonthCount, AutoUserNo},
                        kSize));
}  // namespace board_record

namespace file_area_record {
inline constexpr std::uint32_t kSize = 135;
inline constexpr Field TitleCount = area_chain::TitleCount;
inline constexpr Field FirstTitleNo = area_chain::FirstTitleNo;
inline constexpr Field LastTitleNo = area_chain::LastTitleNo;
inline constexpr Field TailTitleNo = area_chain::TailTitleNo;
static_assert(FieldsFit({TitleCount, FirstTitleNo, LastTitleNo, TailTitleNo}, kSize));
}  // namespace file_area_record

// --- Title files ------------------------------------------------------------

namespace bbs_title {
inline constexpr std::uint32_t kSize = 115;
inline constexpr Field Status{0, 1, "Status"};
inline constexpr Field AreaNo{1, 2, "AreaNo"};
inline constexpr Field MsgNo{3, 2, "MsgNo"};
inline constexpr Field Caption{6, 76, "Caption"};
inline constexpr Field DateText{82, 9, "DateText"};
inline constexpr Field TimeText{91, 6, "TimeText"};
inline constexpr Field AmPmText{97, 4, "AmPmText"};
inline constexpr Field PrevTitleNo{107, 4, "PrevTitleNo"};
inline constexpr Field NextTitleNo{111, 4, "NextTitleNo"};
static_assert(FieldsFit({Status, AreaNo, MsgNo, Caption, DateText, TimeText, AmPmText,
                         PrevTitleNo, NextTitleNo},
                        kSize));
}  // namespace bbs_title

namespace fsw_title {
inline constexpr std::uint32_t kSize = 256;
inline constexpr Field Status{0, 1, "Status"};
inline constexpr Field AreaNo{1, 2, "AreaNo"};
inline constexpr Field EntryNo{3, 2, "EntryNo"};
inline constexpr Field PrevTitleNo{207, 4, "PrevTitleNo"};
inline constexpr Field NextTitleNo{211, 4, "NextTitleNo"};
static_assert(FieldsFit({Status, AreaNo, EntryNo, PrevTitleNo, NextTitleNo}, kSize));
}  // namespace fsw_title

namespace mail_title {
inline constexpr std::uint32_t kSize = 256;
inline constexpr Field ToUserNo{1, 2, "ToUserNo"};
inline constexpr Field MailStatus{3, 1, "MailStatus"};
inline constexpr Field FromUserNo{51, 2, "FromUserNo"};
inline constexpr Field MarkFlag{171, 2, "MarkFlag"};
inline constexpr Field ToPrevTitleNo{173, 4, "ToPrevTitleNo"};
inline constexpr Field ToNextTitleNo{177, 4, "ToNextTitleNo"};
inline constexpr Field FromPrevTitleNo{181, 4, "FromPrevTitleNo"};
inline constexpr Field FromNextTitleNo{185, 4, "FromNextTitleNo"};
static_assert(FieldsFit({ToUserNo, MailStatus, FromUserNo, MarkFlag, ToPrevTitleNo,
                         ToNextTitleNo, FromPrevTitleNo, FromNextTitleNo},
                        kSize));
}  // namespace mail_title

// --- User file --------------------------------------------------------------

namespace user_board_entry {
inline constexpr std::uint32_t kSize = 8;
inline constexpr Field EntryFlag{0, 1, "EntryFlag"};
inline constexpr Field EntryOption{1, 1, "EntryOption"};
inline constexpr Field EntryValue{2, 4, "EntryValue"};
inline constexpr Field EntryFlag2{6, 1, "EntryFlag2"};
inline constexpr Field EntryFlag3{7, 1, "EntryFlag3"};
static_assert(FieldsFit({EntryFlag, EntryOption, EntryValue, EntryFlag2, EntryFlag3}, kSize));
}  // namespace user_board_entry

namespace user_record {
inline constexpr std::uint32_t kSize = 2000;
inline constexpr Field HeadByte{0, 1, "HeadByte"};
inline constexpr Field StatusByte{10, 1, "StatusByte"};
inline constexpr Field LastMonthAccess1{60, 4, "LastMonthAccess1"};
inline constexpr Field ThisMonthAccess1{64, 4, "ThisMonthAccess1"};
inline constexpr Field LastMonthAccess2{68, 2, "LastMonthAccess2"};
inline constexpr Field ThisMonthAccess2{70, 2, "ThisMonthAccess2"};
inline constexpr Field LastMonthAccess3{76, 2, "LastMonthAccess3"};
inline constexpr Field ThisMonthAccess3{78, 2, "ThisMonthAccess3"};
// One UserBoardEntry per board 0 to 150.
inline constexpr Region BoardEntries{395, user_board_entry::kSize, 151};
inline constexpr Field BoardEntriesBytes{BoardEntries.base, BoardEntries.stride * BoardEntries.count,
                                         "BoardEntries"};
inline constexpr Field MailFirstTitleNo{1603, 4, "MailFirstTitleNo"};
inline constexpr Field MailLastTitleNo{1607, 4, "MailLastTitleNo"};
inline constexpr Field MailToCount{1613, 2, "MailToCount"};
inline constexpr Field MailFromCount{1615, 2, "MailFromCount"};
inline constexpr Field MailMarkTitleNo{1617, 4, "MailMarkTitleNo"};
inline constexpr Field ReorgFlag{1972, 1, "ReorgFlag"};
static_assert(FieldsFit({HeadByte, StatusByte, LastMonthAccess1, ThisMonthAccess1,
                         LastMonthAccess2, ThisMonthAccess2, LastMonthAccess3, ThisMonthAccess3,
                         BoardEntriesBytes, MailFirstTitleNo, MailLastTitleNo, MailToCount,
                         MailFromCount, MailMarkTitleNo, ReorgFlag},
                        kSize));

// Field f of the user's entry for board b.
constexpr Field BoardEntry(std::uint32_t b, Field f) { return Element(BoardEntries, b, f); }
}  // namespace user_record

// --- Board index files ------------------------------------------------------

namespace board_index_entry {
inline constexpr std::uint32_t kSize = 16;
inline constexpr Field TitleNo{0, 4, "TitleNo"};
inline constexpr Field EntryUsed{4, 2, "EntryUsed"};
inline constexpr Field Minutes{6, 4, "Minutes"};
inline constexpr Field Reserved{10, 6, "Reserved"};
static_assert(FieldsFit({TitleNo, EntryUsed, Minutes, Reserved}, kSize));
}  // namespace board_index_entry

using UserInfoImage = Image<user_info::kSize>;
using LogInfoImage = Image<log_info::kSize>;
using MailInfoImage = Image<mail_info::kSize>;
using TitleInfoImage = Image<title_info::kSize>;
using MonthlyInfoImage = Image<monthly_info::kSize>;
using BoardRecordImage = Image<board_record::kSize>;
using FileAreaRecordImage = Image<file_area_record::kSize>;
using BbsTitleImage = Image<bbs_title::kSize>;
using FswTitleImage = Image<fsw_title::kSize>;
using MailTitleImage = Image<mail_title::kSize>;
using UserRecordImage = Image<user_record::kSize>;
using BoardIndexEntryImage = Image<board_index_entry::kSize>;

}  // namespace tavorin
