/*
 * Moves whole user records between the user file and the caller's image, with the user number as
 * the record index and no check of it here.
 */
#include "store/user_file.h"

#include "store/catalogue.h"

namespace tavorin {

int UserFileOpen() { return OpenFile(FileId::kUser); }
int UserFileClose() { return CloseFile(FileId::kUser); }

std::size_t UserRecordRead(std::uint16_t user_no, UserRecordImage& image) {
  return ReadRecord(kinds::kUserRecord, user_no, image.data());
}
std::size_t UserRecordWrite(std::uint16_t user_no, const UserRecordImage& image) {
  return WriteRecord(kinds::kUserRecord, user_no, image.data());
}

}  // namespace tavorin
