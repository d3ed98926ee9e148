#include "store/index_files.h"

#include <cstdio>

#include "store/catalogue.h"
#include "store/fatal.h"

namespace tavorin {

namespace {

void Guard(std::uint16_t board, std::uint16_t title_list_no) {
  if (board > kLastBoard || title_list_no == 0) StopCodingError(texts::kBoardIndexGuard);
}

// Each board's index file keeps a slot of its own from its first use until the
// command closes the index files, so an index build opens each file once, not
// once per entry; the bytes it leaves are the same.
RecordKind EntryKind(std::uint16_t board) {
  RecordKind kind = kinds::kBoardIndexEntry;
  kind.file = IndexSlot(board);
  return kind;
}

bool OpenForUpdate(Session& session, std::uint16_t board) {
  return IsOpen(session, IndexSlot(board)) ||
         OpenStream(session, IndexSlot(board), BoardIndexName(board), io::Mode::kUpdate);
}

// A missing file is created empty ("x": an existing one is never emptied),
// then opened for update like any other.
bool OpenOrCreate(Session& session, std::uint16_t board) {
  if (OpenForUpdate(session, board)) return true;
  if (!CreateStream(session, IndexSlot(board), BoardIndexName(board))) return false;
  CloseStream(session, IndexSlot(board));
  return OpenForUpdate(session, board);
}

}  // namespace

std::string BoardIndexName(std::uint16_t board) {
  char name[16];
  std::snprintf(name, sizeof name, "(ix)b%03u", static_cast<unsigned>(board));
  return name;
}

int BoardIndexExists(Session& session) {
  if (IsOpen(session, IndexSlot(0))) return 1;
  if (!OpenStream(session, IndexSlot(0), BoardIndexName(0), io::Mode::kUpdate)) return 0;
  CloseStream(session, IndexSlot(0));
  return 1;
}

int BoardIndexRead(Session& session, std::uint16_t board, std::uint16_t title_list_no,
                   BoardIndexEntryImage& image) {
  Guard(board, title_list_no);
  if (!OpenForUpdate(session, board)) StopOnFailure(session, texts::kIndexCannotOpen);
  ReadRecord(session, EntryKind(board), title_list_no, image.data());
  return 0;
}

int BoardIndexWrite(Session& session, std::uint16_t board, std::uint16_t title_list_no,
                    const BoardIndexEntryImage& image) {
  Guard(board, title_list_no);
  if (!OpenOrCreate(session, board)) StopOnFailure(session, texts::kIndexCannotOpen);
  WriteRecord(session, EntryKind(board), title_list_no, image.data());
  return 0;
}

int BoardIndexClose(Session& session) {
  for (std::uint16_t board = 0; board <= kLastBoard; ++board) {
    CloseStream(session, IndexSlot(board));
  }
  return 0;
}

}  // namespace tavorin
