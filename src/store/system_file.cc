/*
 * Moves sections and numbered records of the system file between the disk and images the caller
 * owns. Each read or write names a record kind and an index to ReadRecord or WriteRecord: 0 for a
 * section, the board or area number for a slot record. Their results go back unchanged, except in
 * the two count functions. The stamp section is the only one whose content is put together here,
 * from the clock.
 */
#include "store/system_file.h"

#include <cstring>

#include "clock/clock.h"
#include "store/catalogue.h"

namespace tavorin {

int SystemFileOpen() { return OpenFile(FileId::kSystem); }
int SystemFileClose() { return CloseFile(FileId::kSystem); }

std::size_t UserInfoRead(UserInfoImage& image) {
  return ReadRecord(kinds::kUserInfo, 0, image.data());
}
std::size_t UserInfoWrite(const UserInfoImage& image) {
  return WriteRecord(kinds::kUserInfo, 0, image.data());
}
std::size_t LogInfoRead(LogInfoImage& image) {
  return ReadRecord(kinds::kLogInfo, 0, image.data());
}
std::size_t LogInfoWrite(const LogInfoImage& image) {
  return WriteRecord(kinds::kLogInfo, 0, image.data());
}
std::size_t MailInfoRead(MailInfoImage& image) {
  return ReadRecord(kinds::kMailInfo, 0, image.data());
}
std::size_t MailInfoWrite(const MailInfoImage& image) {
  return WriteRecord(kinds::kMailInfo, 0, image.data());
}
// The BBS and FSW sections share one image type, so the compiler does not notice an image read
// from one and written to the other; only the kind keeps them apart.
std::size_t BbsInfoRead(TitleInfoImage& image) {
  return ReadRecord(kinds::kBbsInfo, 0, image.data());
}
std::size_t BbsInfoWrite(const TitleInfoImage& image) {
  return WriteRecord(kinds::kBbsInfo, 0, image.data());
}
std::size_t FswInfoRead(TitleInfoImage& image) {
  return ReadRecord(kinds::kFswInfo, 0, image.data());
}
std::size_t FswInfoWrite(const TitleInfoImage& image) {
  return WriteRecord(kinds::kFswInfo, 0, image.data());
}
std::size_t MonthlyInfoRead(MonthlyInfoImage& image) {
  return ReadRecord(kinds::kMonthlyInfo, 0, image.data());
}
std::size_t MonthlyInfoWrite(const MonthlyInfoImage& image) {
  return WriteRecord(kinds::kMonthlyInfo, 0, image.data());
}

// The image type carries the section's size, so an image of another size does not compile.
std::size_t Section41500Read(Image<opaque::kSection41500Size>& image) {
  return ReadRecord(kinds::kSection41500, 0, image.data());
}
std::size_t Section41500Write(const Image<opaque::kSection41500Size>& image) {
  return WriteRecord(kinds::kSection41500, 0, image.data());
}
std::size_t Section42000Read(Image<opaque::kSection42000Size>& image) {
  return ReadRecord(kinds::kSection42000, 0, image.data());
}
std::size_t Section42000Write(const Image<opaque::kSection42000Size>& image) {
  return WriteRecord(kinds::kSection42000, 0, image.data());
}
std::size_t Section42100Read(Image<opaque::kSection42100Size>& image) {
  return ReadRecord(kinds::kSection42100, 0, image.data());
}
std::size_t Section42100Write(const Image<opaque::kSection42100Size>& image) {
  return WriteRecord(kinds::kSection42100, 0, image.data());
}
std::size_t Section42300Read(Image<opaque::kSection42300Size>& image) {
  return ReadRecord(kinds::kSection42300, 0, image.data());
}
std::size_t Section42300Write(const Image<opaque::kSection42300Size>& image) {
  return WriteRecord(kinds::kSection42300, 0, image.data());
}

// Builds the section from a zeroed image, so every field not set here, StampCount among them, is
// written as zero bytes. A caller that wants to keep the count must read it before this call and
// set it again with StampCountWrite afterwards.
std::size_t StampInfoWrite() {
  char date[20];
  char time[20];
  ClockDateString(date);
  ClockTimeString(time);
  Image<stamp_info::kSize> image{};
  static constexpr char kDirectory[] = "sysdat\\";
  // Copies the 7 characters without the terminator; the rest of the field keeps the zeros of the
  // fresh image.
  std::memcpy(FieldBytes(image, stamp_info::StampDirectory).data(), kDirectory,
              sizeof kDirectory - 1);
  StoreDateText(FieldBytes(image, stamp_info::StampDate), date);
  StoreTimeText(FieldBytes(image, stamp_info::StampTime), time);
  // Takes the same time text as the field above, so both halves of the stamp describe one moment.
  StoreAmPmText(FieldBytes(image, stamp_info::StampAmPm), time);
  return WriteRecord(kinds::kStampInfo, 0, image.data());
}

// The read's result is not looked at: when nothing is read into the image, the count comes from
// its zero bytes. A caller cannot tell that from a stored zero.
std::uint32_t StampCountRead() {
  Image<stamp_info::kSize> image{};
  ReadRecord(kinds::kStampInfo, 0, image.data());
  return Get(image, stamp_info::StampCount);
}

int StampCountWrite(std::uint32_t count) {
  Image<stamp_info::kSize> image{};
  // A section that cannot be read whole is not written back from made-up bytes.
  if (ReadRecord(kinds::kStampInfo, 0, image.data()) != 1) return 0;
  // Changes the count inside the section just read, so its other fields go back as they were. The
  // return value is 0 whether or not the count was stored.
  Set(image, stamp_info::StampCount, count);
  WriteRecord(kinds::kStampInfo, 0, image.data());
  return 0;
}

// The board number is passed on as the index with no range check here.
std::size_t BoardRecordRead(std::uint16_t board, BoardRecordImage& image) {
  return ReadRecord(kinds::kBoardRecord, board, image.data());
}
std::size_t BoardRecordWrite(std::uint16_t board, const BoardRecordImage& image) {
  return WriteRecord(kinds::kBoardRecord, board, image.data());
}
std::size_t FileAreaRecordRead(std::uint16_t area, FileAreaRecordImage& image) {
  return ReadRecord(kinds::kFileAreaRecord, area, image.data());
}
std::size_t FileAreaRecordWrite(std::uint16_t area, const FileAreaRecordImage& image) {
  return WriteRecord(kinds::kFileAreaRecord, area, image.data());
}

}  // namespace tavorin
