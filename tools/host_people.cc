// The mails "(tw)mail", the users "(tw)user" and the log "(tw)urec" of a
// synthetic host. Live mails are chained per user as the host would have left
// them, the users' mail fields follow those chains, and then the damage is laid
// on: dead mails, broken links and users whose mail fields fell behind.

#include "host_people.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "host_words.h"

namespace tavorin::tools {
namespace {

// Damage and habits, per thousand.
constexpr std::uint32_t kDeadMailPerMille = 50;
constexpr std::uint32_t kSelfMailPerMille = 20;
constexpr std::uint32_t kMarkFlagPerMille = 100;
constexpr std::uint32_t kBrokenLinkPerMille = 15;
constexpr std::uint32_t kStaleUserPerMille = 200;
// Chance that a user's head byte is stored as 0; the other users draw it from 1 to 255.
constexpr std::uint32_t kDeletedUserPerMille = 50;

// Appends mail n to the chain of user u, whose tail is mail p.
void LinkPrevious(Bytes& file, std::uint32_t p, std::uint16_t u, std::uint32_t n) {
  // Mail numbers start at 1, so 0 means the user has no earlier mail to link from.
  if (p == 0) return;
  std::span<std::uint8_t> previous = RecordIn(file, kinds::kMailTitle, p);
  // The previous mail may hold this user as sender, as recipient or as both, and each side has its
  // own next link. A self-mail needs both links set, so these are two separate tests and not an
  // either-or.
  if (Get(previous, mail_title::FromUserNo) == u) Set(previous, mail_title::FromNextTitleNo, n);
  if (Get(previous, mail_title::ToUserNo) == u) Set(previous, mail_title::ToNextTitleNo, n);
}

// Puts a live mail at the end of two chains, the sender's and the recipient's. The user numbers
// and the mark flag must already be stored in it. If user 3, whose last mail is 7, sends mail 9 to
// user 5, who has none, mail 9 gets previous links 7 and 0, mail 7 points on to 9, and user 5's
// chain starts and ends at 9.
void ChainMail(Bytes& file, std::uint32_t n, std::vector<MailTally>& tally) {
  std::span<std::uint8_t> mail = RecordIn(file, kinds::kMailTitle, n);
  auto from = static_cast<std::uint16_t>(Get(mail, mail_title::FromUserNo));
  auto to = static_cast<std::uint16_t>(Get(mail, mail_title::ToUserNo));
  Set(mail, mail_title::FromPrevTitleNo, tally[from].last);
  Set(mail, mail_title::FromNextTitleNo, 0);
  Set(mail, mail_title::ToPrevTitleNo, tally[to].last);
  Set(mail, mail_title::ToNextTitleNo, 0);
  LinkPrevious(file, tally[from].last, from, n);
  LinkPrevious(file, tally[to].last, to, n);
  // Only now may the tails move, because the links above need the old ones. For a self-mail the
  // second pass changes nothing.
  for (std::uint16_t u : {from, to}) {
    if (tally[u].first == 0) tally[u].first = n;
    tally[u].last = n;
  }
  ++tally[from].from;
  ++tally[to].to;
  // The sender's mark follows every mail sent; the recipient's moves only for a flagged mail or
  // when there is no mark yet.
  tally[from].mark = n;
  if (Get(mail, mail_title::MarkFlag) != 0 || tally[to].mark == 0) tally[to].mark = n;
}

// Must run after all chaining, since a later mail would overwrite a broken next link. The tallies
// keep the unbroken chain.
void BreakMailLinks(Bytes& file, std::uint32_t total, Random& random) {
  constexpr Field kLinks[] = {mail_title::ToPrevTitleNo, mail_title::ToNextTitleNo,
                              mail_title::FromPrevTitleNo, mail_title::FromNextTitleNo};
  for (std::uint32_t n = 1; n <= total; ++n) {
    std::span<std::uint8_t> mail = RecordIn(file, kinds::kMailTitle, n);
    if (Get(mail, mail_title::MailStatus) != 1 || !random.PerMille(kBrokenLinkPerMille)) continue;
    Field link = kLinks[random.Below(4)];
    // With 150 mails the link becomes 0 to 165: no mail, some mail, or a number past the last one.
    Set(mail, link, random.Below(total + 16));
  }
}

WeightedPick UserPick(std::uint32_t users, Random& random) {
  // Entry 0 keeps weight 0, so user 0 is never drawn.
  std::vector<std::uint32_t> weights(users + 1u);
  for (std::uint32_t u = 1; u <= users; ++u) weights[u] = random.Between(1, 16);
  return WeightedPick(weights);
}


// Takes the tally by value, so making a user stale leaves the caller's tally as it was.
void StoreMailFields(std::span<std::uint8_t> user, MailTally mail, Random& random) {
  if (random.PerMille(kStaleUserPerMille)) {
    mail.to += random.Between(1, 3);
    mail.last = mail.first;
    mail.mark = 0;
  }
  Set(user, user_record::MailFirstTitleNo, mail.first);
  Set(user, user_record::MailLastTitleNo, mail.last);
  Set(user, user_record::MailMarkTitleNo, mail.mark);
  Set(user, user_record::MailToCount, mail.to);
  Set(user, user_record::MailFromCount, mail.from);
}

void StoreAccessCounters(std::span<std::uint8_t> user, Random& random) {
  Set(user, user_record::LastMonthAccess1, random.Below(5000));
  Set(user, user_record::ThisMonthAccess1, random.Below(5000));
  Set(user, user_record::LastMonthAccess2, random.Below(600));
  Set(user, user_record::ThisMonthAccess2, random.Below(600));
  Set(user, user_record::LastMonthAccess3, random.Below(200));
  Set(user, user_record::ThisMonthAccess3, random.Below(200));
}

// Where the user stands on each board: flags, an option and the last
// message read.
void StoreBoardEntries(std::span<std::uint8_t> user, const Areas& boards, Random& random) {
  for (std::uint32_t b = 0; b < user_record::BoardEntries.count; ++b) {
    using namespace user_board_entry;
    Set(user, user_record::BoardEntry(b, EntryFlag), random.Below(2));
    Set(user, user_record::BoardEntry(b, EntryOption), random.Below(4));
    // From 0 up to the board's next number, so the boards must have been filled before the users
    // are made.
    Set(user, user_record::BoardEntry(b, EntryValue), random.Below(boards[b].next_number + 1));
    Set(user, user_record::BoardEntry(b, EntryFlag2), random.Below(2));
    Set(user, user_record::BoardEntry(b, EntryFlag3), random.Below(2));
  }
}

}  // namespace

// A dead mail keeps whatever links it had; only live mails are chained.
Bytes MakeMails(std::uint32_t total, std::uint32_t users, std::vector<MailTally>& tally,
                Random& random) {
  // A dead mail's links stay as this non-zero noise.
  Bytes file = Noise(SlotsLength(kinds::kMailTitle, total), random);
  WeightedPick pick = UserPick(users, random);
  for (std::uint32_t n = 1; n <= total; ++n) {
    std::span<std::uint8_t> mail = RecordIn(file, kinds::kMailTitle, n);
    std::size_t from = pick.Draw(random);
    std::size_t to = random.PerMille(kSelfMailPerMille) ? from : pick.Draw(random);
    Set(mail, mail_title::FromUserNo, static_cast<std::uint32_t>(from));
    Set(mail, mail_title::ToUserNo, static_cast<std::uint32_t>(to));
    Set(mail, mail_title::MarkFlag, random.PerMille(kMarkFlagPerMille) ? 1 : 0);
    bool dead = random.PerMille(kDeadMailPerMille);
    Set(mail, mail_title::MailStatus, dead ? 0 : 1);
    if (!dead) ChainMail(file, n, tally);
  }
  BreakMailLinks(file, total, random);
  return file;
}

Bytes MakeUsers(std::uint32_t users, const std::vector<MailTally>& tally, const Areas& boards,
                Random& random) {
  // One slot more than there are users, because record 0 is left as noise.
  Bytes file = Noise(SlotsLength(kinds::kUserRecord, users + 1), random);
  for (std::uint32_t u = 1; u <= users; ++u) {
    std::span<std::uint8_t> user = RecordIn(file, kinds::kUserRecord, u);
    Set(user, user_record::HeadByte, random.PerMille(kDeletedUserPerMille) ? 0 : random.Between(1, 255));
    Set(user, user_record::StatusByte, random.Between(1, 9));
    StoreAccessCounters(user, random);
    StoreBoardEntries(user, boards, random);
    StoreMailFields(user, tally[u], random);
    Set(user, user_record::ReorgFlag, random.Below(2));
  }
  return file;
}

Bytes MakeLog(std::uint32_t lines, std::uint32_t users, Random& random) {
  Bytes file = Noise(SlotsLength(kinds::kLogEntry, lines), random);
  Moment now;
  for (std::uint32_t i = 0; i < lines; ++i) {
    Advance(now, random.Between(1, 90));
    ClockTexts clock = Render(now);
    char line[128];
    // User and action are drawn in statements of their own, since the evaluation order of call
    // arguments is unspecified and one seed must give the same log.
    std::uint32_t user = random.Between(1, users);
    const char* action = Pick(words::kLogActions, random);
    // Skipping two characters drops the century, giving for example "95/ 4/ 1 am. 9:30 0007" and
    // then the action.
    std::snprintf(line, sizeof line, "%s %s %04u %s", clock.date + 2, clock.time, user, action);
    StoreText(RecordIn(file, kinds::kLogEntry, i), line);
  }
  return file;
}

}  // namespace tavorin::tools
