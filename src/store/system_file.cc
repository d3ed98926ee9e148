/*
 * Moves sections and records of one file between the caller's images and the file, through
 * ReadRecord and WriteRecord with a kind and an index. A section is alone in its kind and goes
 * with index 0; boards and file areas go with their number. The plain pairs hand on the count they
 * get, and 1 from a read means the record came whole. Only the stamp section is put together or
 * changed here: one function builds it from the session's calendar, two others reach its count
 * through a full image.
 */
#include "store/system_file.h"

#include <cstring>

#include "clock/clock.h"
#include "store/catalogue.h"
#include "store/session.h"

namespace tavorin {

int SystemFileOpen(Session& session) { return OpenFile(session, FileId::kSystem); }
int SystemFileClose(Session& session) { return CloseFile(session, FileId::kSystem); }

// The image's bytes are passed without their length, so the image type and the kind must agree in
// size; a larger kind would run past the image.
std::size_t UserInfoRead(Session& session, UserInfoImage& image) {
  return ReadRecord(session, kinds::kUserInfo, 0, image.data());
}
std::size_t UserInfoWrite(Session& session, const UserInfoImage& image) {
  return WriteRecord(session, kinds::kUserInfo, 0, image.data());
}
std::size_t LogInfoRead(Session& session, LogInfoImage& image) {
  return ReadRecord(session, kinds::kLogInfo, 0, image.data());
}
std::size_t LogInfoWrite(Session& session, const LogInfoImage& image) {
  return WriteRecord(session, kinds::kLogInfo, 0, image.data());
}
std::size_t MailInfoRead(Session& session, MailInfoImage& image) {
  return ReadRecord(session, kinds::kMailInfo, 0, image.data());
}
std::size_t MailInfoWrite(Session& session, const MailInfoImage& image) {
  return WriteRecord(session, kinds::kMailInfo, 0, image.data());
}
// The BBS and FSW sections share TitleInfoImage, so the compiler cannot tell their images apart;
// the kind alone decides which section is reached.
std::size_t BbsInfoRead(Session& session, TitleInfoImage& image) {
  return ReadRecord(session, kinds::kBbsInfo, 0, image.data());
}
std::size_t BbsInfoWrite(Session& session, const TitleInfoImage& image) {
  return WriteRecord(session, kinds::kBbsInfo, 0, image.data());
}
std::size_t FswInfoRead(Session& session, TitleInfoImage& image) {
  return ReadRecord(session, kinds::kFswInfo, 0, image.data());
}
std::size_t FswInfoWrite(Session& session, const TitleInfoImage& image) {
  return WriteRecord(session, kinds::kFswInfo, 0, image.data());
}
std::size_t MonthlyInfoRead(Session& session, MonthlyInfoImage& image) {
  return ReadRecord(session, kinds::kMonthlyInfo, 0, image.data());
}
std::size_t MonthlyInfoWrite(Session& session, const MonthlyInfoImage& image) {
  return WriteRecord(session, kinds::kMonthlyInfo, 0, image.data());
}

// The size is part of the image's type, so an image of another size does not compile.
std::size_t Section41500Read(Session& session, Image<opaque::kSection41500Size>& image) {
  return ReadRecord(session, kinds::kSection41500, 0, image.data());
}
std::size_t Section41500Write(Session& session, const Image<opaque::kSection41500Size>& image) {
  return WriteRecord(session, kinds::kSection41500, 0, image.data());
}
std::size_t Section42000Read(Session& session, Image<opaque::kSection42000Size>& image) {
  return ReadRecord(session, kinds::kSection42000, 0, image.data());
}
std::size_t Section42000Write(Session& session, const Image<opaque::kSection42000Size>& image) {
  return WriteRecord(session, kinds::kSection42000, 0, image.data());
}
std::size_t Section42100Read(Session& session, Image<opaque::kSection42100Size>& image) {
  return ReadRecord(session, kinds::kSection42100, 0, image.data());
}
std::size_t Section42100Write(Session& session, const Image<opaque::kSection42100Size>& image) {
  return WriteRecord(session, kinds::kSection42100, 0, image.data());
}
std::size_t Section42300Read(Session& session, Image<opaque::kSection42300Size>& image) {
  return ReadRecord(session, kinds::kSection42300, 0, image.data());
}
std::size_t Section42300Write(Session& session, const Image<opaque::kSection42300Size>& image) {
  return WriteRecord(session, kinds::kSection42300, 0, image.data());
}

// Nothing is read first: fields not filled below go out as zeros, StampCount among them. A count
// that must survive is therefore set with StampCountWrite after this call, not before.
std::size_t StampInfoWrite(Session& session) {
  char date[20];
  char time[20];
  ClockDateString(date, session.Calendar());
  ClockTimeString(time, session.Calendar());
  Image<stamp_info::kSize> image{};
  static constexpr char kDirectory[] = "sysdat\\";
  // Copies the 7 characters without the closing NUL; any bytes of the field after them stay zero
  // from the image's initialization.
  std::memcpy(FieldBytes(image, stamp_info::StampDirectory).data(), kDirectory,
              sizeof kDirectory - 1);
  StoreDateText(FieldBytes(image, stamp_info::StampDate), date);
  StoreTimeText(FieldBytes(image, stamp_info::StampTime), time);
  // Taken from the same string as the time field, so the two cannot disagree.
  StoreAmPmText(FieldBytes(image, stamp_info::StampAmPm), time);
  return WriteRecord(session, kinds::kStampInfo, 0, image.data());
}

// The image starts as zeros, so a read that fills in nothing gives 0, the same as a stored count
// of 0.
std::uint32_t StampCountRead(Session& session) {
  Image<stamp_info::kSize> image{};
  ReadRecord(session, kinds::kStampInfo, 0, image.data());
  return Get(image, stamp_info::StampCount);
}

// Reads, changes one field and writes back, which keeps the directory, date and time already
// stored. The result is 0 on both paths, so it does not tell whether the section was written.
int StampCountWrite(Session& session, std::uint32_t count) {
  Image<stamp_info::kSize> image{};
  // A section that cannot be read whole is not written back from made-up bytes.
  if (ReadRecord(session, kinds::kStampInfo, 0, image.data()) != 1) return 0;
  Set(image, stamp_info::StampCount, count);
  WriteRecord(session, kinds::kStampInfo, 0, image.data());
  return 0;
}

// The board number is the index as it stands, with no range check here. Boards and file areas are
// separate kinds, so board 3 and area 3 are different records.
std::size_t BoardRecordRead(Session& session, std::uint16_t board, BoardRecordImage& image) {
  return ReadRecord(session, kinds::kBoardRecord, board, image.data());
}
std::size_t BoardRecordWrite(Session& session, std::uint16_t board, const BoardRecordImage& image) {
  return WriteRecord(session, kinds::kBoardRecord, board, image.data());
}
std::size_t FileAreaRecordRead(Session& session, std::uint16_t area, FileAreaRecordImage& image) {
  return ReadRecord(session, kinds::kFileAreaRecord, area, image.data());
}
std::size_t FileAreaRecordWrite(Session& session, std::uint16_t area,
                                const FileAreaRecordImage& image) {
  return WriteRecord(session, kinds::kFileAreaRecord, area, image.data());
}

}  // namespace tavorin
