/*
 * Ties the mail file and its title record kind to the catalogue's shared routines, passing title
 * numbers on without testing them here.
 */
#include "store/mail_file.h"

#include "store/catalogue.h"

namespace tavorin {

int MailFileOpen() { return OpenFile(FileId::kMail); }
int MailFileClose() { return CloseFile(FileId::kMail); }

std::size_t VornTitleRead(std::uint32_t title_no, MailTitleImage& image) {
  return ReadRecord(kinds::kMailTitle, title_no, image.data());
}
std::size_t VornTitleWrite(std::uint32_t title_no, const MailTitleImage& image) {
  return WriteRecord(kinds::kMailTitle, title_no, image.data());
}

}  // namespace tavorin
