/*
 * Opens and closes the two header files and moves single headers between them and the caller's
 * images. The BBS and FSW halves work alike and differ only in file id, record kind and image
 * type.
 */
#include "store/title_files.h"

#include "store/catalogue.h"

namespace tavorin {

int BbsFileOpen() { return OpenFile(FileId::kBbs); }
int BbsFileClose() { return CloseFile(FileId::kBbs); }

// Hands title_no on unchanged, with no check here for 0.
std::size_t BbsTitleRead(std::uint32_t title_no, BbsTitleImage& image) {
  return ReadRecord(kinds::kBbsTitle, title_no, image.data());
}
std::size_t BbsTitleWrite(std::uint32_t title_no, const BbsTitleImage& image) {
  return WriteRecord(kinds::kBbsTitle, title_no, image.data());
}

int FswFileOpen() { return OpenFile(FileId::kFsw); }
int FswFileClose() { return CloseFile(FileId::kFsw); }

std::size_t FswTitleRead(std::uint32_t title_no, FswTitleImage& image) {
  return ReadRecord(kinds::kFswTitle, title_no, image.data());
}
std::size_t FswTitleWrite(std::uint32_t title_no, const FswTitleImage& image) {
  return WriteRecord(kinds::kFswTitle, title_no, image.data());
}

}  // namespace tavorin
