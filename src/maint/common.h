#pragma once

// What every command does the same way: the fixed error lines, closing the
// files it opened when it gives up before writing anything, the scan over the
// slots of a numbered file and the pass over the users.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "store/catalogue.h"
#include "store/handle_table.h"
#include "store/journal.h"
#include "store/remarks.h"
#include "store/run_tally.h"
#include "store/session.h"
#include "store/user_file.h"

namespace tavorin {

// Prints the error that the system file cannot be opened; returns 1.
std::int16_t ReportNoSystemFile(Session& session);
// Prints the error that the system file is damaged, closes the files, returns 1.
std::int16_t ReportDamagedSystemFile(Session& session, std::initializer_list<FileId> open_files);
// Prints the error naming a file that cannot be opened, closes the files, returns 1.
std::int16_t ReportCannotOpen(Session& session, FileId file,
                              std::initializer_list<FileId> open_files);

void CloseFiles(Session& session, std::initializer_list<FileId> open_files);

// What every command that writes, and the check, looks at first, once the
// system file is open: the journal an interrupted -MMU may have left. One that
// cannot be put back stops the run, since the records it names may be half
// rewritten and only the sysop can tell how to go on; a complete one is for
// -MMU to put back, and the others run as they would without it.
JournalState LookForJournal(Session& session);
// The English line on a journal that cannot be put back, `damage` saying why.
void RemarkDamagedJournal(Session& session, const char* damage);

// Calls body(number, record) for every slot 1 to `total` of a numbered file
// that `read` can fill whole; a slot that cannot be read holds no record. The
// scan stops where the file ends, whatever the total claims, and counts in 64
// bits so that a total of 4294967295 visits every number once.
// The record of each slot is read into place(number), which a scan that
// keeps records may point at where it keeps them.
template <typename Read, typename Place, typename Body>
void ScanSlotsInPlace(Session& session, const RecordKind& kind, std::uint32_t total, Read read,
                      Place place, Body body) {
  const std::uint64_t last = std::min<std::uint64_t>(total, WholeRecords(session, kind));
  progress_bar::Bar& bar = session.ProgressBar();
  progress_bar::Pass pass(bar, CatalogueEntry(kind.file).name, last);
  for (std::uint64_t n = 1; n <= last; ++n) {
    progress_bar::Step(bar, n);
    const auto number = static_cast<std::uint32_t>(n);
    auto& record = place(number);
    if (read(session, number, record) == 1) body(number, record);
  }
}

template <typename RecordImage, typename Read, typename Body>
void ScanSlots(Session& session, const RecordKind& kind, std::uint32_t total, Read read,
               Body body) {
  RecordImage record;
  ScanSlotsInPlace(
      session, kind, total, read, [&](std::uint32_t) -> RecordImage& { return record; }, body);
}

// Users 1 to `user_count` that lie wholly in the user file; the others cannot
// be read whole and are never written.
std::uint16_t UsersInFile(Session& session, std::uint16_t user_count);

// Reads users 1 to `user_count` one at a time, lets change(number, image) edit
// each image and writes it back. A record that cannot be read whole is neither
// changed nor written: its slot would otherwise receive the image of the user
// before it.
template <typename Change>
void RewriteUsers(Session& session, std::uint16_t user_count, Change change) {
  UserRecordImage image{};
  progress_bar::Bar& bar = session.ProgressBar();
  progress_bar::Pass pass(bar, CatalogueEntry(FileId::kUser).name, user_count);
  for (std::uint32_t user = 1; user <= user_count; ++user) {
    progress_bar::Step(bar, user);
    auto number = static_cast<std::uint16_t>(user);
    if (UserRecordRead(session, number, image) != 1) continue;
    change(number, image);
    UserRecordWrite(session, number, image);
  }
}

}  // namespace tavorin
