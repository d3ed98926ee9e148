/*
 * Pairs the host's console texts with English wordings and finds a wording from the bytes of the
 * host text. One constant table holds the pairs; a caller can walk it row by row through Wordings,
 * or hand a single text to EnglishOf, which asks a hash index built from the same table on its
 * first call. Many rows are printf templates, so a text has to be looked up before its values are
 * filled in: a finished line with its numbers no longer matches its row. The two sides of a row
 * are fed the same arguments, so a change to a conversion on one side must be made on the other.
 */
#include "app/english.h"

#include <string_view>
#include <unordered_map>

#include "app/usage.h"
#include "maint/check_texts.h"
#include "maint/texts.h"
#include "store/messages.h"

namespace tavorin {

namespace {

namespace m = messages;
namespace c = check_texts;

// One row per text of the host's.
constexpr Wording kWordings[] = {
    // The usage text.
    {kUsage[0], "Usage:"},
    {kUsage[1], " -MBI      build the board search information"},
    {kUsage[2], " -RBC      repair the board management information"},
    {kUsage[3], " -RMC      repair the mail management information"},
    {kUsage[4], " -RFC      repair the FSW (file area) management information"},
    {kUsage[5], " -CL<n>    delete n lines of the LOG (newest first)"},
    {kUsage[6], " -MMU      monthly maintenance"},
    // The commands' lines.
    {texts::kNoTargetFile, "(Tavorin)Error > The target file does not exist."},
    {texts::kSystemFileDamaged, "(Tavorin)Error > The system file is damaged."},
    {texts::kCannotOpenFile, "(Tavorin)Error > The file %s cannot be opened."},
    {texts::kChainLine, "%7lu/%7lu:%3u:%5u:(%7lu)<-(%7lu)->(%7lu)\n"},
    {texts::kChainDeletedLine, "%7lu/%7lu:%3u:%5u:(%7lu)<-(%7lu)->(%7lu) << deleted\n"},
    {texts::kIndexLine, "%7lu/%7lu:%3u:%5u:%s\n"},
    {texts::kMailLine, "%7lu/%7lu:%4u->%4u\n"},
    {texts::kMailUserPass,
     "(Tavorin)Updating the mail data in the user records. (This takes a while)"},
    {texts::kNoTrimCount, "(Tavorin)Error > No number of lines to delete was given."},
    {texts::kTrimmedLine, "(Tavorin) %lu lines deleted from the end of the LOG. (%u)\n"},
    {texts::kMonthAlreadyDone, "(Tavorin)This month's monthly maintenance was already done."},
    {texts::kAccessUserPass,
     "(Tavorin)Updating the access data in the user records. (This takes a while)"},
    {texts::kOrganizeBoards,
     "(Tavorin)Running the DEZU full system (automatic board organisation)."},
    {texts::kJournalStale,
     "(Tavorin)Error > The files changed after the interrupted monthly maintenance. Put back "
     "the copy from before it, or delete (tv)undo, then run again."},
    {texts::kHostInUse,
     "(Tavorin)Error > The host is in use by another run. Run again once that run has ended."},
    // The data store's stops.
    {m::kBbsMissing, "(error:) (tw)bbst The file does not exist"},
    {m::kFswMissing, "(error:) (tw)fswt The file does not exist"},
    {m::kLogMissing, "(error:) (tw)urec The file does not exist"},
    {m::kGmrsCannotOpen, "(Vorn)Error > (tw)gmrs The file cannot be opened"},
    {m::kGmtkCannotOpen, "(Vorn)Error > (tw)gmtk The file cannot be opened"},
    {m::kLoopCannotOpen, "(Vorn)Error > (tw)loop The file cannot be opened"},
    {m::kIndexCannotOpen, "(Vorn)Error > BBS Index The file cannot be opened"},
    {m::kCannotWrite, "(Vorn)Error > %s The file cannot be written"},
    {m::kCannotRead, "(Vorn)Error > %s The file cannot be read"},
    {m::kVornTitleReadZero, "[ Vorn ] Coding error > VornTitleRead TitleNo = 0"},
    {m::kVornTitleWriteZero, "[ Vorn ] Coding error > VornTitleWrite TitleNo = 0"},
    {m::kBbsTitleReadZero, "[ Vorn ] Coding error > BbsTitleRead TitleNo = 0"},
    {m::kBbsTitleWriteZero, "[ Vorn ] Coding error > BbsTitleWrite TitleNo = 0"},
    {m::kFswTitleReadZero, "[ Vorn ] Coding error > FswTitleRead TitleNo = 0"},
    {m::kFswTitleWriteZero, "[ Vorn ] Coding error > FswTitleWrite TitleNo = 0"},
    {m::kGmrsIdZero, "(Vorn)Coding error > (tw)gmrs IdNo = 0"},
    {m::kGmrsRecZero, "(Vorn)Coding error > (tw)gmrs RecNo = 0"},
    {m::kGmtkRecZero, "(Vorn)Coding error > (tw)gmtk RecNo = 0"},
    {m::kChatMsgZero, "(Vorn)Coding error > (tw)loop ChatMsgNo = 0"},
    {m::kSysMsgZero, "(Vorn)Coding error > (tw)loop SysMsgNo = 0"},
    {m::kAiMsgZero, "(Vorn)Coding error > (tw)loop AiMsgNo = 0"},
    {m::kBoardIndexGuard, "(Vorn)Coding error > 150 < BdNo || !TitleListNo"},
    // The check's report.
    {c::kHeaderLinks, "(Tavorin)%s %3u: headers whose links would change: %lu"},
    {c::kDuplicate, "(Tavorin)%s %3u: header deleted as a duplicate: No.%lu"},
    {c::kStoredComputed, "(Tavorin)%s %3u: %s stored %lu computed %lu"},
    {c::kIndexCreated, "(Tavorin)BBS %3u: the index file %s must be created"},
    {c::kIndexChanged, "(Tavorin)BBS %3u: the index file %s must be updated"},
    {c::kUserLabel, "user"},
    {c::kUserMailLinks, "(Tavorin)user %4u: mails whose links would change: %lu"},
    {c::kJournalLeft,
     "(Tavorin)There is a journal %s of an interrupted monthly maintenance. Run -MMU before "
     "anything else."},
    {c::kFileChanged, "(Tavorin)%s must change"},
    {c::kTotalPastEnd,
     "(Tavorin)Note: %s %s %lu reaches past the end of the file (%lu records)."},
    {c::kFileCut, "(Tavorin)Note: %s is cut short inside %s (%lu bytes missing)."},
    {c::kAreaPastLast,
     "(Tavorin)Note: %s holds %lu headers with an AreaNo out of range (the first is No.%lu)."},
    {c::kKindCount, "(Tavorin)%s: %lu"},
    {c::kKindHeaderLinks, "headers whose links would change"},
    {c::kKindDuplicates, "headers deleted as duplicates"},
    {c::kKindSummaries, "wrong summary values"},
    {c::kKindIndexFiles, "index files"},
    {c::kKindUserFields, "wrong mail data of users"},
    {c::kKindMailLinks, "mails whose links would change"},
    {c::kKindJournal, "interrupted monthly maintenance"},
    {c::kKindOther, "other changes"},
    {c::kNoDamage, "(Tavorin)No damage was found."},
    {c::kDamageFound, "(Tavorin)%lu findings of damage. %s can repair them."},
    {c::kCannotComplete, "(Tavorin)Error > %s cannot complete."},
    {c::kNotesCounted, " %lu notes that no option repairs."},
};

using Index = std::unordered_map<std::string_view, const char*>;

// Keys are views of the host texts, so they hash and compare by content: a caller's copy of a text
// at another address still finds its row. The views copy nothing and need the texts to outlive the
// index. They do, because a constexpr table at namespace scope can point only to objects that last
// for the whole program.
Index MakeIndex() {
  Index index;
  // emplace leaves an existing key alone, so if two rows had the same host bytes, the earlier
  // row's English would be given for both. Each key runs up to the terminating zero, and a line
  // feed at the end of a text is part of it.
  for (const Wording& wording : kWordings) index.emplace(wording.host, wording.english);
  return index;
}

}  // namespace

// The span points straight into the constant table, in row order. The table is initialised at
// compile time and is never freed, so a caller may keep the span and may ask for it during static
// initialisation too.
std::span<const Wording> Wordings() { return kWordings; }

const char* EnglishOf(const char* text) {
  // Built once, at the first call, and kept until the program ends; the language makes this first
  // initialisation happen once even if several threads arrive together. Later calls cost one hash
  // and a comparison.
  static const Index index = MakeIndex();
  // The search turns the argument into a string_view, which measures it up to its terminating
  // zero, so the text must not be null. The whole text must match: a part of a row's text, or one
  // with something added, is not found.
  auto found = index.find(text);
  // The result is either the caller's own pointer or a literal from the table. In the first case
  // it lives no longer than what the caller passed in, so a text in a temporary buffer must not be
  // kept beyond that buffer.
  return found == index.end() ? text : found->second;
}

}  // namespace tavorin
