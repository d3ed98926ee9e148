/*
 * Checks the byte layouts of the store's records and the helpers that address fields inside them.
 * A hand-written table of sizes, offsets and widths is walked against the constants the store
 * declares; the other tests cover opaque block sizes, the repeated board entries of a user record,
 * and the reading, writing and viewing of single fields. The tests work on constants and on images
 * in memory, open no file and share no state, so their order does not matter.
 */
#include "store/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/host.h"

namespace tavorin::test {
namespace {

// The host's layouts written out by hand. The fixtures and the tool share the
// declarations, so only this table catches a wrong offset or width there.
struct Pin {
  // The store's own descriptor; the offset and width below are the literals it must equal, so a
  // deliberate layout change has to be made on both sides.
  Field field;
  std::uint32_t offset;
  std::uint32_t width;
  // Compared with the name held in the descriptor, which shows a row that pairs a label with the
  // wrong constant. It need not be the C++ identifier: BoardEntriesBytes carries the name
  // BoardEntries.
  const char* name;
};

// The expected shape of one record. Pins may leave gaps, as in UserInfo, where only bytes 24 and
// 25 of 28 are pinned, so the size is stated apart and cannot be worked out from the last pin.
struct Layout {
  const char* record;
  // Filled from the store's kSize constant, while size is a typed literal; deriving one from the
  // other would make their comparison pass whatever the value.
  std::uint32_t declared_size;
  std::uint32_t size;
  std::vector<Pin> pins;
};

std::vector<Layout> Layouts() {
  using namespace tavorin;
  // Offsets count from the start of the record and fields are packed without alignment: StampDate
  // takes bytes 38 to 46, so StampTime begins at the odd offset 47.
  return {
      {"UserInfo", user_info::kSize, 28, {{user_info::UserCount, 24, 2, "UserCount"}}},
      {"StampInfo",
       stamp_info::kSize,
       57,
       {{stamp_info::StampDirectory, 0, 32, "StampDirectory"},
        {stamp_info::StampCount, 32, 4, "StampCount"},
        {stamp_info::StampWord, 36, 2, "StampWord"},
        {stamp_info::StampDate, 38, 9, "StampDate"},
        {stamp_info::StampTime, 47, 6, "StampTime"},
        {stamp_info::StampAmPm, 53, 4, "StampAmPm"}}},
      {"LogInfo", log_info::kSize, 83, {{log_info::LogCount, 47, 2, "LogCount"}}},
      {"MailInfo", mail_info::kSize, 16, {{mail_info::MailTitleTotal, 8, 4, "MailTitleTotal"}}},
      {"BbsInfo/FswInfo", title_info::kSize, 38, {{title_info::TitleTotal, 34, 4, "TitleTotal"}}},
      {"MonthlyInfo",
       monthly_info::kSize,
       46,
       {{monthly_info::MonthlyDate, 19, 9, "MonthlyDate"},
        {monthly_info::MonthlyAmPm, 28, 4, "MonthlyAmPm"},
        {monthly_info::MonthlyTime, 32, 6, "MonthlyTime"},
        {monthly_info::MonthlyRunCount, 38, 4, "MonthlyRunCount"}}},
      {"BoardRecord",
       board_record::kSize,
       141,
       {{board_record::BoardType, 65, 1, "BoardType"},
        {board_record::UserNo, 66, 2, "UserNo"},
        {board_record::TitleCount, 68, 2, "TitleCount"},
        {board_record::FirstTitleNo, 70, 4, "FirstTitleNo"},
        {board_record::LastTitleNo, 74, 4, "LastTitleNo"},
        {board_record::TailTitleNo, 78, 4, "TailTitleNo"},
        {board_record::LastMonthCount, 131, 2, "LastMonthCount"},
        {board_record::ThisMonthCount, 133, 2, "ThisMonthCount"},
        {board_record::AutoUserNo, 139, 2, "AutoUserNo"}}},
      {"FileAreaRecord",
       file_area_record::kSize,
       135,
       {{file_area_record::TitleCount, 68, 2, "TitleCount"},
        {file_area_record::FirstTitleNo, 70, 4, "FirstTitleNo"},
        {file_area_record::LastTitleNo, 74, 4, "LastTitleNo"},
        {file_area_record::TailTitleNo, 78, 4, "TailTitleNo"}}},
      {"BbsTitle",
       bbs_title::kSize,
       115,
       {{bbs_title::Status, 0, 1, "Status"},
        {bbs_title::AreaNo, 1, 2, "AreaNo"},
        {bbs_title::MsgNo, 3, 2, "MsgNo"},
        {bbs_title::Caption, 6, 76, "Caption"},
        {bbs_title::DateText, 82, 9, "DateText"},
        {bbs_title::TimeText, 91, 6, "TimeText"},
        {bbs_title::AmPmText, 97, 4, "AmPmText"},
        {bbs_title::PrevTitleNo, 107, 4, "PrevTitleNo"},
        {bbs_title::NextTitleNo, 111, 4, "NextTitleNo"}}},
      {"FswTitle",
       fsw_title::kSize,
       256,
       {{fsw_title::Status, 0, 1, "Status"},
        {fsw_title::AreaNo, 1, 2, "AreaNo"},
        {fsw_title::EntryNo, 3, 2, "EntryNo"},
        {fsw_title::PrevTitleNo, 207, 4, "PrevTitleNo"},
        {fsw_title::NextTitleNo, 211, 4, "NextTitleNo"}}},
      {"MailTitle",
       mail_title::kSize,
       256,
       {{mail_title::ToUserNo, 1, 2, "ToUserNo"},
        {mail_title::MailStatus, 3, 1, "MailStatus"},
        {mail_title::FromUserNo, 51, 2, "FromUserNo"},
        {mail_title::MarkFlag, 171, 2, "MarkFlag"},
        {mail_title::ToPrevTitleNo, 173, 4, "ToPrevTitleNo"},
        {mail_title::ToNextTitleNo, 177, 4, "ToNextTitleNo"},
        {mail_title::FromPrevTitleNo, 181, 4, "FromPrevTitleNo"},
        {mail_title::FromNextTitleNo, 185, 4, "FromNextTitleNo"}}},
      {"UserRecord",
       user_record::kSize,
       2000,
       {{user_record::HeadByte, 0, 1, "HeadByte"},
        {user_record::StatusByte, 10, 1, "StatusByte"},
        {user_record::LastMonthAccess1, 60, 4, "LastMonthAccess1"},
        {user_record::ThisMonthAccess1, 64, 4, "ThisMonthAccess1"},
        {user_record::LastMonthAccess2, 68, 2, "LastMonthAccess2"},
        {user_record::ThisMonthAccess2, 70, 2, "ThisMonthAccess2"},
        {user_record::LastMonthAccess3, 76, 2, "LastMonthAccess3"},
        {user_record::ThisMonthAccess3, 78, 2, "ThisMonthAccess3"},
        {user_record::BoardEntriesBytes, 395, 1208, "BoardEntries"},
        {user_record::MailFirstTitleNo, 1603, 4, "MailFirstTitleNo"},
        {user_record::MailLastTitleNo, 1607, 4, "MailLastTitleNo"},
        {user_record::MailToCount, 1613, 2, "MailToCount"},
        {user_record::MailFromCount, 1615, 2, "MailFromCount"},
        {user_record::MailMarkTitleNo, 1617, 4, "MailMarkTitleNo"},
        {user_record::ReorgFlag, 1972, 1, "ReorgFlag"}}},
      {"UserBoardEntry",
       user_board_entry::kSize,
       8,
       {{user_board_entry::EntryFlag, 0, 1, "EntryFlag"},
        {user_board_entry::EntryOption, 1, 1, "EntryOption"},
        {user_board_entry::EntryValue, 2, 4, "EntryValue"},
        {user_board_entry::EntryFlag2, 6, 1, "EntryFlag2"},
        {user_board_entry::EntryFlag3, 7, 1, "EntryFlag3"}}},
      {"BoardIndexEntry",
       board_index_entry::kSize,
       16,
       {{board_index_entry::TitleNo, 0, 4, "TitleNo"},
        {board_index_entry::EntryUsed, 4, 2, "EntryUsed"},
        {board_index_entry::Minutes, 6, 4, "Minutes"},
        {board_index_entry::Reserved, 10, 6, "Reserved"}}},
  };
}

TEST(Records, EveryLayoutMatchesTheHostFormat) {
  // Expectations, not assertions, so that one run lists the mismatches of all records instead of
  // stopping at the first.
  for (const Layout& layout : Layouts()) {
    EXPECT_EQ(layout.declared_size, layout.size) << layout.record;
    for (const Pin& pin : layout.pins) {
      EXPECT_EQ(pin.field.offset, pin.offset) << layout.record << "." << pin.name;
      EXPECT_EQ(pin.field.width, pin.width) << layout.record << "." << pin.name;
      EXPECT_STREQ(pin.field.name, pin.name) << layout.record;
    }
  }
}

// These blocks are pinned by size alone. The four section sizes are also the image sizes with
// which the system file tests read and write the same sections, so the two must change together.
TEST(Records, OpaqueBlocksHaveTheHostSizes) {
  EXPECT_EQ(opaque::kSection41500Size, 328u);
  EXPECT_EQ(opaque::kSection42000Size, 100u);
  EXPECT_EQ(opaque::kSection42100Size, 4u);
  EXPECT_EQ(opaque::kSection42300Size, 100u);
  EXPECT_EQ(opaque::kLogEntrySize, 65u);
  EXPECT_EQ(opaque::kGmrsIdSize, 50u);
  EXPECT_EQ(opaque::kGmrsRecSize, 1519u);
  EXPECT_EQ(opaque::kGmtkRecSize, 64u);
  EXPECT_EQ(opaque::kLoopMsgSize, 100u);
}

// Entry n begins at 395 + 8 * n, and the offset of the field within the entry is added to that.
// The 151 entries take 1208 bytes and end at 1603, where MailFirstTitleNo begins.
TEST(Records, UserBoardEntriesCoverBoardsZeroTo150) {
  EXPECT_EQ(user_record::BoardEntries.base, 395u);
  EXPECT_EQ(user_record::BoardEntries.stride, 8u);
  EXPECT_EQ(user_record::BoardEntries.count, 151u);
  Field first = user_record::BoardEntry(0, user_board_entry::EntryFlag);
  Field last = user_record::BoardEntry(150, user_board_entry::EntryFlag);
  Field value = user_record::BoardEntry(7, user_board_entry::EntryValue);
  EXPECT_EQ(first.offset, 395u);
  EXPECT_EQ(last.offset, 1595u);
  // Entry 7 starts 7 * 8 = 56 bytes into the block and EntryValue lies 2 bytes into the entry,
  // which gives 453. The width stays that of the inner field, not the stride.
  EXPECT_EQ(value.offset, 395u + 56u + 2u);
  EXPECT_EQ(value.width, 4u);
  // The last byte of the last entry: 395 + 150 * 8 + 7 = 1602, just before the mail fields.
  EXPECT_EQ(user_record::BoardEntry(150, user_board_entry::EntryFlag3).offset, 1602u);
}

// Values chosen so that each byte differs: a swapped or shifted byte shows.
TEST(Records, GetAndSetAreLittleEndianAndTouchOnlyTheField) {
  // The stored bytes are those expected from the field's offset on, lowest byte first, as many as
  // the field is wide.
  struct Case {
    Field field;
    std::uint32_t value;
    std::vector<std::uint8_t> stored;
  };
  // The image is 83 bytes long, so the fields at 81 (two bytes) and 79 (four bytes) both end on
  // its last byte.
  const Case cases[] = {
      {Field{5, 1, "u8"}, 0x1F2, {0xF2}},  // cut to the width
      {Field{47, 2, "u16 at an odd offset"}, 0xBEEF, {0xEF, 0xBE}},
      {Field{47, 2, "u16 cut"}, 0x12345678, {0x78, 0x56}},
      {Field{81, 2, "u16 at the end"}, 0x0102, {0x02, 0x01}},
      {Field{1, 4, "u32"}, 0x89ABCDEF, {0xEF, 0xCD, 0xAB, 0x89}},
      {Field{79, 4, "u32 at the end"}, 0xFFFFFFFE, {0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    LogInfoImage image = FilledImage<log_info::kSize>();
    Set(image, c.field, c.value);
    // Built from a fresh filled image, not from the one Set wrote to, so comparing whole images
    // also shows a byte changed outside the field.
    LogInfoImage expected = FilledImage<log_info::kSize>();
    std::copy(c.stored.begin(), c.stored.end(), expected.begin() + c.field.offset);
    EXPECT_EQ(image, expected) << c.field.name;
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. For width 1 the
    // mask is (1 << 8) - 1 = 0xFF, so 0x1F2 must read back as 0xF2.
    std::uint32_t mask = c.field.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.field.width)) - 1;
    EXPECT_EQ(Get(image, c.field), c.value & mask) << c.field.name;
  }
}

// Both helpers must point into the image itself: the data pointers are compared, and bytes set
// through the span must appear in the image.
TEST(Records, FieldBytesAndFieldViewAddressTheFieldOnly) {
  BbsTitleImage image = FilledImage<bbs_title::kSize>();
  std::span<std::uint8_t> caption = FieldBytes(image, bbs_title::Caption);
  // Stops the test on a wrong size, before memset writes as many bytes as the span claims.
  ASSERT_EQ(caption.size(), 76u);
  EXPECT_EQ(caption.data(), image.data() + 6);
  std::memset(caption.data(), 'x', caption.size());
  // Caption covers bytes 6 to 81, so 5 and 82 are its nearest neighbours and must keep the filler.
  EXPECT_EQ(image[5], kFiller);
  EXPECT_EQ(image[6], 'x');
  EXPECT_EQ(image[81], 'x');
  EXPECT_EQ(image[82], kFiller);
  std::span<const std::uint8_t> date = FieldView(image, bbs_title::DateText);
  EXPECT_EQ(date.data(), image.data() + 82);
  EXPECT_EQ(date.size(), 9u);
}

// Fields that touch are accepted, as [0, 2) and [2, 4) in 4 bytes. Refused are a shared byte, an
// end past the record (3 + 2 = 5 > 4), a width of zero, and a field lying wholly inside another.
TEST(Records, FieldsFitRefusesOverlapsAndOverruns) {
  EXPECT_TRUE(FieldsFit({Field{0, 2, "a"}, Field{2, 2, "b"}}, 4));
  EXPECT_FALSE(FieldsFit({Field{0, 2, "a"}, Field{1, 2, "b"}}, 4));
  EXPECT_FALSE(FieldsFit({Field{3, 2, "a"}}, 4));
  EXPECT_FALSE(FieldsFit({Field{0, 0, "empty"}}, 4));
  EXPECT_FALSE(FieldsFit({Field{0, 4, "outer"}, Field{1, 1, "inner"}}, 4));
}

}  // namespace
}  // namespace tavorin::test
