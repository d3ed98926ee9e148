/*
 * Gives three record files their open, close, read and write calls, each one call into the
 * catalogue whose result goes back unchanged. Opens and closes pass a file id; reads and writes
 * pass a record kind and a number. The images go down as bare pointers without a length, so an
 * image type must be as long as its kind's record.
 */
#include "store/other_files.h"

#include "store/catalogue.h"

namespace tavorin {

int GmrsFileOpen(Session& session) { return OpenFile(session, FileId::kGmrs); }
int GmrsFileClose(Session& session) { return CloseFile(session, FileId::kGmrs); }

// Ids and recs are separate kinds of one file: number 5 here and number 5 in GmrsRecRead name
// different records.
std::size_t GmrsIdRead(Session& session, std::uint32_t id_no, GmrsIdImage& image) {
  return ReadRecord(session, kinds::kGmrsId, id_no, image.data());
}
std::size_t GmrsIdWrite(Session& session, std::uint32_t id_no, const GmrsIdImage& image) {
  return WriteRecord(session, kinds::kGmrsId, id_no, image.data());
}
std::size_t GmrsRecRead(Session& session, std::uint32_t rec_no, GmrsRecImage& image) {
  return ReadRecord(session, kinds::kGmrsRec, rec_no, image.data());
}
std::size_t GmrsRecWrite(Session& session, std::uint32_t rec_no, const GmrsRecImage& image) {
  return WriteRecord(session, kinds::kGmrsRec, rec_no, image.data());
}

int GmtkFileOpen(Session& session) { return OpenFile(session, FileId::kGmtk); }
int GmtkFileClose(Session& session) { return CloseFile(session, FileId::kGmtk); }

std::size_t GmtkRecRead(Session& session, std::uint32_t rec_no, GmtkRecImage& image) {
  return ReadRecord(session, kinds::kGmtkRec, rec_no, image.data());
}
std::size_t GmtkRecWrite(Session& session, std::uint32_t rec_no, const GmtkRecImage& image) {
  return WriteRecord(session, kinds::kGmtkRec, rec_no, image.data());
}

int LoopFileOpen(Session& session) { return OpenFile(session, FileId::kLoop); }
int LoopFileClose(Session& session) { return CloseFile(session, FileId::kLoop); }

// The number is 16 bits wide, unlike those of the other two files: a caller's 65537 would arrive
// as 1.
std::size_t ChatMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(session, kinds::kChatMsg, msg_no, image.data());
}
std::size_t ChatMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(session, kinds::kChatMsg, msg_no, image.data());
}
// Chat, Sys and Ai messages share LoopMsgImage, so the compiler cannot tell them apart; the kind
// alone picks the record.
std::size_t SysMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(session, kinds::kSysMsg, msg_no, image.data());
}
std::size_t SysMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(session, kinds::kSysMsg, msg_no, image.data());
}
std::size_t AiMsgRead(Session& session, std::uint16_t msg_no, LoopMsgImage& image) {
  return ReadRecord(session, kinds::kAiMsg, msg_no, image.data());
}
std::size_t AiMsgWrite(Session& session, std::uint16_t msg_no, const LoopMsgImage& image) {
  return WriteRecord(session, kinds::kAiMsg, msg_no, image.data());
}

}  // namespace tavorin
