/*
 * Gives three record files typed entry points over the catalogue's shared routines: a file
 * identity selects what is opened or closed, a record kind what a number addresses. Nothing is
 * kept here between calls, and the shared routines' results return unchanged.
 */
#include "store/other_files.h"

#include "store/catalogue.h"

namespace tavorin {

int GmrsFileOpen() { return OpenFile(FileId::kGmrs); }
int GmrsFileClose() { return CloseFile(FileId::kGmrs); }

// The image goes down as a bare pointer without its length, so the kind's record size must not
// exceed the image's.
std::size_t GmrsIdRead(std::uint32_t id_no, GmrsIdImage& image) {
  return ReadRecord(kinds::kGmrsId, id_no, image.data());
}
std::size_t GmrsIdWrite(std::uint32_t id_no, const GmrsIdImage& image) {
  return WriteRecord(kinds::kGmrsId, id_no, image.data());
}
std::size_t GmrsRecRead(std::uint32_t rec_no, GmrsRecImage& image) {
  return ReadRecord(kinds::kGmrsRec, rec_no, image.data());
}
std::size_t GmrsRecWrite(std::uint32_t rec_no, const GmrsRecImage& image) {
  return WriteRecord(kinds::kGmrsRec, rec_no, image.data());
}

int GmtkFileOpen() { return OpenFile(FileId::kGmtk); }
int GmtkFileClose() { return CloseFile(FileId::kGmtk); }

std::size_t GmtkRecRead(std::uint32_t rec_no, GmtkRecImage& image) {
  return ReadRecord(kinds::kGmtkRec, rec_no, image.data());
}
std::size_t GmtkRecWrite(std::uint32_t rec_no, const GmtkRecImage& image) {
  return WriteRecord(kinds::kGmtkRec, rec_no, image.data());
}

int LoopFileOpen() { return OpenFile(FileId::kLoop); }
int LoopFileClose() { return CloseFile(FileId::kLoop); }

// Message numbers are 16 bits wide: a caller's 65536 converts to 0 before the record routine sees
// it.
std::size_t ChatMsgRead(std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(kinds::kChatMsg, msg_no, image.data());
}
std::size_t ChatMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(kinds::kChatMsg, msg_no, image.data());
}
// All three message kinds share one image type, so the compiler cannot catch a mixed-up kind.
std::size_t SysMsgRead(std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(kinds::kSysMsg, msg_no, image.data());
}
std::size_t SysMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(kinds::kSysMsg, msg_no, image.data());
}
std::size_t AiMsgRead(std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(kinds::kAiMsg, msg_no, image.data());
}
std::size_t AiMsgWrite(std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(kinds::kAiMsg, msg_no, image.data());
}

}  // namespace tavorin
