#pragma once

// The chains the host keeps through its headers. The live headers of a board
// or a file area form one chain in TitleNo order, and the area's record holds
// the chain's summary; a chained mail sits in two chains, one per party, each
// through the link pair of that party's role, and the party's user record
// holds the ends and counts. A header is live while its Status is 1 and its
// AreaNo names an area; a deleted header keeps its bytes but reads Status 0
// and AreaNo 999, which no area has. The repairs, the index build and the
// check all read these facts from here.

#include <cstdint>
#include <span>

#include "store/catalogue.h"
#include "store/records.h"

namespace tavorin {

// One kind of area whose headers are chained: the boards or the file areas.
struct AreaKind {
  const char* label;  // as the host names the kind: "BBS", "FSW"
  const RecordKind* title;
  const RecordKind* info;  // the section that holds the TitleTotal
  const RecordKind* area;  // the area records with the chain summaries
  Field status;
  Field area_no;
  Field number;  // the header's number within its area
  Field prev;
  Field next;
  std::uint16_t area_limit;             // highest AreaNo of a live header
  std::uint16_t first_stored_area;      // areas from here to area_limit have a record
  std::uint16_t printed_number_offset;  // added, in 16 bits, to the number shown
  bool indexed;                         // each area has an index file of its own
};

inline constexpr AreaKind kBoardKind{"BBS",
                                     &kinds::kBbsTitle,
                                     &kinds::kBbsInfo,
                                     &kinds::kBoardRecord,
                                     bbs_title::Status,
                                     bbs_title::AreaNo,
                                     bbs_title::MsgNo,
                                     bbs_title::PrevTitleNo,
                                     bbs_title::NextTitleNo,
                                     kLastBoard,
                                     0,
                                     1,  // MsgNo counts from 0 and is shown counting from 1
                                     true};

inline constexpr AreaKind kFileAreaKind{"FSW",
                                        &kinds::kFswTitle,
                                        &kinds::kFswInfo,
                                        &kinds::kFileAreaRecord,
                                        fsw_title::Status,
                                        fsw_title::AreaNo,
                                        fsw_title::EntryNo,
                                        fsw_title::PrevTitleNo,
                                        fsw_title::NextTitleNo,
                                        kLastFileArea,  // area 0 is chained like any other
                                        1,              // but has no record to keep its summary
                                        0,              // EntryNo is shown as stored
                                        false};

inline constexpr std::uint32_t kLiveStatus = 1;
inline constexpr std::uint32_t kDeletedStatus = 0;
inline constexpr std::uint32_t kDeletedAreaNo = 999;

// The chain summary of an area record, in the order the check reports it.
inline constexpr Field kAreaSummaryFields[] = {area_chain::TitleCount, area_chain::FirstTitleNo,
                                               area_chain::LastTitleNo, area_chain::TailTitleNo};

inline bool IsLiveHeader(const AreaKind& kind, std::span<const std::uint8_t> header) {
  return Get(header, kind.status) == kLiveStatus && Get(header, kind.area_no) <= kind.area_limit;
}

inline void MarkDeleted(const AreaKind& kind, std::span<std::uint8_t> header) {
  Set(header, kind.status, kDeletedStatus);
  Set(header, kind.area_no, kDeletedAreaNo);
}

// True when `now` is the live header `was` marked deleted.
inline bool IsDeletion(const AreaKind& kind, std::span<const std::uint8_t> was,
                       std::span<const std::uint8_t> now) {
  return Get(was, kind.status) == kLiveStatus && Get(now, kind.status) == kDeletedStatus &&
         Get(now, kind.area_no) == kDeletedAreaNo;
}

// One role a user plays in a mail: the user, the links that continue the
// user's chain through the mail, and the user's field that counts such mails.
struct MailParty {
  Field user_no;
  Field prev_title_no;
  Field next_title_no;
  Field user_count;
};

inline constexpr MailParty kSender{mail_title::FromUserNo, mail_title::FromPrevTitleNo,
                                   mail_title::FromNextTitleNo, user_record::MailFromCount};
inline constexpr MailParty kAddressee{mail_title::ToUserNo, mail_title::ToPrevTitleNo,
                                      mail_title::ToNextTitleNo, user_record::MailToCount};
// The sender first: a mail's links are set, and its parties' tails relinked,
// in this order.
inline constexpr MailParty kMailParties[] = {kSender, kAddressee};

// A user's mail fields, in the order the check reports them.
inline constexpr Field kUserMailFields[] = {user_record::MailFirstTitleNo,
                                            user_record::MailLastTitleNo,
                                            user_record::MailMarkTitleNo, user_record::MailToCount,
                                            user_record::MailFromCount};

inline std::uint16_t UserOf(std::span<const std::uint8_t> mail, const MailParty& party) {
  return static_cast<std::uint16_t>(Get(mail, party.user_no));
}

// A mail is chained while its MailStatus is 1 and both its parties are users.
inline bool IsChainedMail(std::span<const std::uint8_t> mail) {
  return Get(mail, mail_title::MailStatus) == kLiveStatus && UserOf(mail, kSender) != 0 &&
         UserOf(mail, kAddressee) != 0;
}

}  // namespace tavorin
