/*
 * Reads and writes single message and file-area headers by number, each family with its own file
 * id and record kind.
 */
#include "store/title_files.h"

#include "store/catalogue.h"

namespace tavorin {

int BbsFileOpen(Session& session) { return OpenFile(session, FileId::kBbs); }
int BbsFileClose(Session& session) { return CloseFile(session, FileId::kBbs); }

// The number goes on as the caller gave it, still counted from 1. Callers must not subtract 1
// themselves: the step from number to slot is left to the calls below this one.
std::size_t BbsTitleRead(Session& session, std::uint32_t title_no, BbsTitleImage& image) {
  return ReadRecord(session, kinds::kBbsTitle, title_no, image.data());
}
std::size_t BbsTitleWrite(Session& session, std::uint32_t title_no, const BbsTitleImage& image) {
  return WriteRecord(session, kinds::kBbsTitle, title_no, image.data());
}

int FswFileOpen(Session& session) { return OpenFile(session, FileId::kFsw); }
int FswFileClose(Session& session) { return CloseFile(session, FileId::kFsw); }

std::size_t FswTitleRead(Session& session, std::uint32_t title_no, FswTitleImage& image) {
  return ReadRecord(session, kinds::kFswTitle, title_no, image.data());
}
std::size_t FswTitleWrite(Session& session, std::uint32_t title_no, const FswTitleImage& image) {
  return WriteRecord(session, kinds::kFswTitle, title_no, image.data());
}

}  // namespace tavorin
