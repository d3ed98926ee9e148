#include "maint/common.h"

#include "maint/texts.h"
#include "store/catalogue.h"
#include "store/console.h"

namespace tavorin {

std::int16_t ReportNoSystemFile() {
  PrintLine(texts::kNoTargetFile);
  return 1;
}

std::int16_t ReportDamagedSystemFile(std::initializer_list<FileId> open_files) {
  PrintLine(texts::kSystemFileDamaged);
  CloseFiles(open_files);
  return 1;
}

std::int16_t ReportCannotOpen(FileId file, std::initializer_list<FileId> open_files) {
  Print(texts::kCannotOpenFile, CatalogueEntry(file).name);
  Print("\n");
  CloseFiles(open_files);
  return 1;
}

void CloseFiles(std::initializer_list<FileId> open_files) {
  for (FileId file : open_files) CloseFile(file);
}

}  // namespace tavorin
