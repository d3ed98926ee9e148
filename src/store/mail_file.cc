/*
 * Moves mail headers between the caller's image and the mail file. The catalogue receives a bare
 * pointer without a length, so MailTitleImage must be as long as a kMailTitle record.
 */
#include "store/mail_file.h"

#include "store/catalogue.h"

namespace tavorin {

int MailFileOpen(Session& session) { return OpenFile(session, FileId::kMail); }
int MailFileClose(Session& session) { return CloseFile(session, FileId::kMail); }

std::size_t VornTitleRead(Session& session, std::uint32_t title_no, MailTitleImage& image) {
  return ReadRecord(session, kinds::kMailTitle, title_no, image.data());
}
std::size_t VornTitleWrite(Session& session, std::uint32_t title_no, const MailTitleImage& image) {
  return WriteRecord(session, kinds::kMailTitle, title_no, image.data());
}

}  // namespace tavorin
