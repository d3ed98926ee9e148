#pragma once

// What every command does the same way: the fixed error lines, and closing the
// files it opened when it gives up before writing anything.

#include <cstdint>
#include <initializer_list>

#include "store/handle_table.h"

namespace tavorin {

// Prints the error that the system file cannot be opened; returns 1.
std::int16_t ReportNoSystemFile();
// Prints the error that the system file is damaged, closes the files, returns 1.
std::int16_t ReportDamagedSystemFile(std::initializer_list<FileId> open_files);
// Prints the error naming a file that cannot be opened, closes the files, returns 1.
std::int16_t ReportCannotOpen(FileId file, std::initializer_list<FileId> open_files);

void CloseFiles(std::initializer_list<FileId> open_files);

}  // namespace tavorin
