#include "maint/mail_repair.h"

// Every chained mail sits in two chains, one per party, and the link pair it
// uses for a chain is the one of that party's role in it. The stored links and
// the users' mail fields are never trusted: one pass over the headers in
// TitleNo order appends each chained mail behind the tails met so far, and a
// second pass stores what the first gathered per user. The tables grow to
// cover every user number found in a header, and read as zeros beyond.

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "maint/common.h"
#include "store/catalogue.h"
#include "store/chains.h"
#include "store/console.h"
#include "store/mail_file.h"
#include "store/system_file.h"
#include "store/texts.h"
#include "store/user_file.h"

namespace tavorin {

namespace {

constexpr LineFormat kMailLine{texts::kMailLine};

// What the scan gathers per user, indexed by user number, as far as the
// highest user number met: a host's users are few of the 65536 numbers. The
// counts are by party, in the order of kMailParties.
struct MailTables {
  std::vector<std::uint32_t> first_mail;
  std::vector<std::uint32_t> last_mail;
  std::vector<std::uint32_t> mark_mail;
  std::array<std::vector<std::uint32_t>, std::size(kMailParties)> counts;

  void Cover(std::uint16_t user) {
    if (user < first_mail.size()) return;
    for (auto* table : {&first_mail, &last_mail, &mark_mail, &counts[0], &counts[1]}) {
      table->resize(std::size_t{user} + 1);
    }
  }
};

std::uint32_t ValueFor(const std::vector<std::uint32_t>& table, std::uint16_t user) {
  return user < table.size() ? table[user] : 0;
}

// The images of the mails the scan wrote lately, by title number, each the
// bytes written last for its mail. A user's tail is nearly always among them,
// so linking it needs no read; every write still goes to the file, in the
// same order, and a tail not kept here is read from the file.
class RecentMails {
 public:
  explicit RecentMails(Session& session) : session_(session) {}

  // The run whose mail file the writes go to.
  Session& Owner() { return session_; }

  // The kept image of mail `title_no`, or nullptr.
  MailTitleImage* Find(std::uint32_t title_no) {
    const std::size_t at = title_no % kEntries;
    return numbers_[at] == title_no ? &images_[at].image : nullptr;
  }

  // The place to read mail `title_no` into; the mail kept there before is
  // forgotten, and this one is kept once written.
  MailTitleImage& Place(std::uint32_t title_no) {
    const std::size_t at = title_no % kEntries;
    numbers_[at] = 0;
    return images_[at].image;
  }

  void Write(std::uint32_t title_no, const MailTitleImage& mail) {
    VornTitleWrite(session_, title_no, mail);
    const std::size_t at = title_no % kEntries;
    if (&images_[at].image != &mail) images_[at].image = mail;
    numbers_[at] = title_no;
  }

 private:
  // Half a MiB; with a thousand users a tail lies a few hundred mails back,
  // and a check runs this beside the overlay's pages. The numbers lie apart
  // from the images, so that a look for a mail not kept touches no image, and
  // each image takes whole cache lines.
  static constexpr std::size_t kEntries = 2048;
  Session& session_;
  struct alignas(64) Kept {
    MailTitleImage image;
  };
  std::vector<std::uint32_t> numbers_ = std::vector<std::uint32_t>(kEntries);  // 0: none kept
  std::vector<Kept> images_ = std::vector<Kept>(kEntries);
};

struct Counters {
  std::uint16_t user_count = 0;
  std::uint32_t mail_total = 0;
};

bool ReadCounters(Session& session, Counters& counters) {
  UserInfoImage user_info{};
  if (UserInfoRead(session, user_info) != 1) return false;
  MailInfoImage mail_info{};
  if (MailInfoRead(session, mail_info) != 1) return false;
  counters.user_count = static_cast<std::uint16_t>(Get(user_info, user_info::UserCount));
  counters.mail_total = Get(mail_info, mail_info::MailTitleTotal);
  return true;
}

// Sets the forward link of every role `user` plays in `tail`; false when
// `user` plays none.
bool LinkTail(MailTitleImage& tail, std::uint16_t user, std::uint32_t next) {
  bool linked = false;
  for (const MailParty& party : kMailParties) {
    if (UserOf(tail, party) != user) continue;
    Set(tail, party.next_title_no, next);
    linked = true;
  }
  return linked;
}

// LinkPreviousMail through the kept images: the same reads' results, the same
// writes.
void LinkKeptMail(RecentMails& recent, std::uint32_t tail, std::uint16_t user,
                  std::uint32_t next) {
  if (tail == next || tail == 0 || next == 0 || user == 0) return;
  MailTitleImage* kept = recent.Find(tail);
  if (kept == nullptr) {
    LinkPreviousMail(recent.Owner(), tail, user, next);
    return;
  }
  if (LinkTail(*kept, user, next)) recent.Write(tail, *kept);
}

void AppendToChain(MailTables& tables, RecentMails& recent, std::size_t role,
                   std::uint32_t title_no, MailTitleImage& mail) {
  const MailParty& party = kMailParties[role];
  std::uint16_t user = UserOf(mail, party);
  std::uint32_t tail = tables.last_mail[user];
  if (tail != 0) LinkKeptMail(recent, tail, user, title_no);
  Set(mail, party.prev_title_no, tail);
  Set(mail, party.next_title_no, 0);
  tables.counts[role][user] += 1;
}

// The sender always takes the mail as mark mail; the addressee only when the
// mail asks for it or the addressee has none yet.
void MoveMarkMail(MailTables& tables, std::uint32_t title_no, const MailTitleImage& mail) {
  tables.mark_mail[UserOf(mail, kSender)] = title_no;
  std::uint32_t& addressee_mark = tables.mark_mail[UserOf(mail, kAddressee)];
  if (Get(mail, mail_title::MarkFlag) != 0 || addressee_mark == 0) addressee_mark = title_no;
}

// Updates the tables for chained mail `title_no` and sets its own links; the
// previous mails of both parties are rewritten on the way, sender's first.
void ChainMail(MailTables& tables, RecentMails& recent, std::uint32_t title_no,
               MailTitleImage& mail) {
  for (const MailParty& party : kMailParties) tables.Cover(UserOf(mail, party));
  for (std::size_t role = 0; role < std::size(kMailParties); ++role) {
    AppendToChain(tables, recent, role, title_no, mail);
  }
  for (const MailParty& party : kMailParties) {
    std::uint32_t& first = tables.first_mail[UserOf(mail, party)];
    if (first == 0) first = title_no;
  }
  for (const MailParty& party : kMailParties) tables.last_mail[UserOf(mail, party)] = title_no;
  MoveMarkMail(tables, title_no, mail);
}

// Counts the mails whose links the scan changes, from the links each had as
// it was read: a mail's back link in a party's chain becomes that user's tail
// when it arrives, and a tail's forward link the user's next mail, or 0 at the
// end. A mail the scan reaches was never written before, so its image holds
// the links it had.
class RelinkedMails {
 public:
  // Before `mail` joins the chains of the tables.
  void Arrive(const MailTables& tables, std::uint32_t title_no, const MailTitleImage& mail) {
    for (const MailParty& party : kMailParties) {
      const std::uint16_t user = UserOf(mail, party);
      const std::uint32_t tail = ValueFor(tables.last_mail, user);
      if (tail != 0 && ValueFor(tail_next_, user) != title_no) Mark(tail);
      if (Get(mail, party.prev_title_no) != tail) Mark(title_no);
    }
    // The mail is its users' tail now; one user in both roles has both links
    // set alike.
    const std::uint16_t sender = UserOf(mail, kSender);
    const std::uint32_t sender_next = Get(mail, kSender.next_title_no);
    const std::uint32_t addressee_next = Get(mail, kAddressee.next_title_no);
    if (sender == UserOf(mail, kAddressee) && sender_next != addressee_next) Mark(title_no);
    TailNext(sender) = sender_next;
    TailNext(UserOf(mail, kAddressee)) = addressee_next;
  }

  // After the scan: every tail's forward link becomes 0.
  std::uint64_t Count(const MailTables& tables) {
    for (std::size_t user = 0; user < tables.last_mail.size(); ++user) {
      const auto number = static_cast<std::uint16_t>(user);
      if (tables.last_mail[user] != 0 && ValueFor(tail_next_, number) != 0) {
        Mark(tables.last_mail[user]);
      }
    }
    return count_;
  }

 private:
  std::uint32_t& TailNext(std::uint16_t user) {
    if (user >= tail_next_.size()) tail_next_.resize(std::size_t{user} + 1);
    return tail_next_[user];
  }

  void Mark(std::uint32_t title_no) {
    if (title_no >= marked_.size()) marked_.resize(std::size_t{title_no} + 1);
    if (!marked_[title_no]) ++count_;
    marked_[title_no] = true;
  }

  std::vector<std::uint32_t> tail_next_;  // by user: the tail's forward link as read
  std::vector<bool> marked_;              // by title number
  std::uint64_t count_ = 0;
};

void ShowMail(Session& session, std::uint32_t title_no, std::uint32_t total,
              const MailTitleImage& mail) {
  PrintProgress<kMailLine>(session, title_no, total, UserOf(mail, kSender),
                           UserOf(mail, kAddressee));
}

void ScanMails(Session& session, MailTables& tables, std::uint32_t total) {
  RecentMails recent(session);
  RelinkedMails relinked;
  auto place = [&](std::uint32_t title_no) -> MailTitleImage& { return recent.Place(title_no); };
  ScanSlotsInPlace(session, kinds::kMailTitle, total, VornTitleRead, place,
                   [&](std::uint32_t title_no, MailTitleImage& mail) {
                     if (!IsChainedMail(mail)) return;
                     ++session.Tally().records;
                     ShowMail(session, title_no, total, mail);
                     relinked.Arrive(tables, title_no, mail);
                     ChainMail(tables, recent, title_no, mail);
                     recent.Write(title_no, mail);
                   });
  session.Tally().relinked = relinked.Count(tables);
}

void StoreMailFields(const MailTables& tables, std::uint16_t user, UserRecordImage& record) {
  Set(record, user_record::MailFirstTitleNo, ValueFor(tables.first_mail, user));
  Set(record, user_record::MailLastTitleNo, ValueFor(tables.last_mail, user));
  Set(record, user_record::MailMarkTitleNo, ValueFor(tables.mark_mail, user));
  for (std::size_t role = 0; role < std::size(kMailParties); ++role) {
    Set(record, kMailParties[role].user_count, ValueFor(tables.counts[role], user) & 0xFFFFu);
  }
}

// A user whose record is not wholly in the file is not written: the record
// would be made up of another user's bytes and would extend the file.
void WriteUserFields(Session& session, const MailTables& tables, std::uint16_t user_count) {
  RunTally& tally = session.Tally();
  RewriteUsers(session, UsersInFile(session, user_count),
               [&](std::uint16_t user, UserRecordImage& record) {
                 const UserRecordImage stored = record;
                 StoreMailFields(tables, user, record);
                 ++tally.users;
                 if (stored != record) ++tally.users_changed;
               });
}

}  // namespace

void LinkPreviousMail(Session& session, std::uint32_t tail, std::uint16_t user,
                      std::uint32_t next) {
  if (tail == next || tail == 0 || next == 0 || user == 0) return;
  // Read afresh each time: the same tail may have been rewritten for the
  // other party of the current mail a moment ago.
  MailTitleImage mail{};
  if (VornTitleRead(session, tail, mail) != 1) return;
  if (LinkTail(mail, user, next)) VornTitleWrite(session, tail, mail);
}

std::int16_t RepairMailChains(Session& session) {
  if (SystemFileOpen(session) != 0) return ReportNoSystemFile(session);
  LookForJournal(session);
  if (UserFileOpen(session) != 0) {
    return ReportCannotOpen(session, FileId::kUser, {FileId::kSystem});
  }
  if (MailFileOpen(session) != 0) {
    return ReportCannotOpen(session, FileId::kMail, {FileId::kSystem, FileId::kUser});
  }
  MailTables tables;
  Counters counters;
  if (!ReadCounters(session, counters)) {
    return ReportDamagedSystemFile(session, {FileId::kSystem, FileId::kUser, FileId::kMail});
  }
  ScanMails(session, tables, counters.mail_total);
  PrintProgressLine(session, texts::kMailUserPass);
  WriteUserFields(session, tables, counters.user_count);
  SystemFileClose(session);
  UserFileClose(session);
  MailFileClose(session);
  return 0;
}

}  // namespace tavorin
