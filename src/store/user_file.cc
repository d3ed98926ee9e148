/*
 * Reads and writes one whole user record, with the user number itself as the index; 0 is not
 * refused here, so callers have to keep away from that slot.
 */
#include "store/user_file.h"

#include "store/catalogue.h"

namespace tavorin {

int UserFileOpen(Session& session) { return OpenFile(session, FileId::kUser); }
int UserFileClose(Session& session) { return CloseFile(session, FileId::kUser); }

std::size_t UserRecordRead(Session& session, std::uint16_t user_no, UserRecordImage& image) {
  return ReadRecord(session, kinds::kUserRecord, user_no, image.data());
}
std::size_t UserRecordWrite(Session& session, std::uint16_t user_no, const UserRecordImage& image) {
  return WriteRecord(session, kinds::kUserRecord, user_no, image.data());
}

}  // namespace tavorin
