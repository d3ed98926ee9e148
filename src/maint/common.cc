/*
 * Gives commands one way to give up before writing: print the console line, add a remark, close
 * whatever files the caller lists, and return 1 for the caller to pass on as its status. A journal
 * that cannot be put back ends the run instead. User counts are also cut here to what the user
 * file holds.
 */
#include "maint/common.h"

#include <algorithm>

#include "store/catalogue.h"
#include "store/console.h"
#include "store/fatal.h"
#include "store/texts.h"

namespace tavorin {

std::int16_t ReportNoSystemFile(Session& session) {
  PrintLine(session, texts::kNoTargetFile);
  RemarkLastFailure(session);
  return 1;
}

std::int16_t ReportDamagedSystemFile(Session& session, std::initializer_list<FileId> open_files) {
  PrintLine(session, texts::kSystemFileDamaged);
  RemarkTooShort(session, CatalogueEntry(FileId::kSystem).name);
  CloseFiles(session, open_files);
  return 1;
}

std::int16_t ReportCannotOpen(Session& session, FileId file,
                              std::initializer_list<FileId> open_files) {
  Print(session, texts::kCannotOpenFile, CatalogueEntry(file).name);
  PrintOwn(session, "\n");
  // Comes before CloseFiles, so that no failed close can stand between the failed open and its
  // remark.
  RemarkLastFailure(session);
  CloseFiles(session, open_files);
  return 1;
}

void RemarkDamagedJournal(Session& session, const char* damage) {
  const std::string path = DataPath(session, kJournalName);
  Remark(session,
         "%s: the journal of an interrupted -MMU %s, so the records that run rewrote cannot be "
         "put back, no command may write the host, and nothing was written. Put back the copy of "
         "sysdat from before that -MMU and run -MMU again; or, to keep the files as they are, "
         "delete %s and run -MMU again (the users that run had rolled over are rolled over twice)",
         path.c_str(), damage, path.c_str());
}

JournalState LookForJournal(Session& session) {
  const JournalLook look = LookAtJournal(session);
  if (look.state != JournalState::kDamaged) return look.state;
  RemarkDamagedJournal(session, look.damage);
  // Must not return: no state is handed back on this path.
  FatalStop(texts::kJournalStale);
}

std::uint16_t UsersInFile(Session& session, std::uint16_t user_count) {
  std::uint64_t whole = WholeRecords(session, kinds::kUserRecord);
  // With 5 whole records the last user is 4, so a user_count of 10 gives 4. The minimum never
  // exceeds user_count, so the cast loses nothing.
  std::uint64_t last = whole == 0 ? 0 : whole - 1;  // record 0 is no user
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(user_count, last));
}

void CloseFiles(Session& session, std::initializer_list<FileId> open_files) {
  for (FileId file : open_files) CloseFile(session, file);
}

}  // namespace tavorin
