#include "store/index_files.h"

#include <cstdio>

#include "store/catalogue.h"
#include "store/fatal.h"

namespace tavorin {

namespace {

constexpr std::uint16_t kLastBoard = 150;

void Guard(std::uint16_t board, std::uint16_t title_list_no) {
  if (board > kLastBoard || title_list_no == 0) FatalStop(messages::kBoardIndexGuard);
}

}  // namespace

std::string BoardIndexName(std::uint16_t board) {
  char name[16];
  std::snprintf(name, sizeof name, "(ix)b%03u", static_cast<unsigned>(board));
  return name;
}

int BoardIndexExists() {
  if (!OpenStream(FileId::kIndex, BoardIndexName(0), "rb+")) return 0;
  CloseStream(FileId::kIndex);
  return 1;
}

int BoardIndexRead(std::uint16_t board, std::uint16_t title_list_no, BoardIndexEntryImage& image) {
  Guard(board, title_list_no);
  if (!OpenStream(FileId::kIndex, BoardIndexName(board), "rb+")) {
    FatalStop(messages::kIndexCannotOpen);
  }
  ReadRecord(kinds::kBoardIndexEntry, title_list_no, image.data());
  return CloseStream(FileId::kIndex);
}

int BoardIndexWrite(std::uint16_t board, std::uint16_t title_list_no,
                    const BoardIndexEntryImage& image) {
  Guard(board, title_list_no);
  const std::string name = BoardIndexName(board);
  if (!OpenStream(FileId::kIndex, name, "rb+") && !OpenStream(FileId::kIndex, name, "wb")) {
    FatalStop(messages::kIndexCannotOpen);
  }
  WriteRecord(kinds::kBoardIndexEntry, title_list_no, image.data());
  return CloseStream(FileId::kIndex);
}

}  // namespace tavorin
