// The system file "(tw)sysd" of a synthetic host: every section and record
// region over non-zero host data, with the counters matching the other files,
// board types and monthly counts for the ranking, chain summaries of which
// some fell behind, and a monthly stamp of an earlier month.

#include "host_system.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace tavorin::tools {
namespace {

constexpr std::uint32_t kStaleSummaryPerMille = 250;

std::uint64_t SystemFileLength() {
  constexpr RecordKind kSections[] = {
      kinds::kUserInfo,     kinds::kStampInfo,     kinds::kLogInfo,       kinds::kMailInfo,
      kinds::kBbsInfo,      kinds::kFswInfo,       kinds::kSection41500,  kinds::kSection42000,
      kinds::kSection42100, kinds::kMonthlyInfo,   kinds::kSection42300};
  std::uint64_t end = RecordOffset(kinds::kBoardRecord, kLastBoard) + kinds::kBoardRecord.size;
  for (const RecordKind& kind : kSections) {
    end = std::max<std::uint64_t>(end, RecordOffset(kind, 0) + kind.size);
  }
  return end;
}

std::span<std::uint8_t> SectionIn(Bytes& file, const RecordKind& kind) {
  return RecordIn(file, kind, 0);
}

// The summary the host last stored; now and then it fell behind the chain.
void StoreSummary(std::span<std::uint8_t> record, const AreaState& area, Random& random) {
  std::uint32_t count = area.count;
  std::uint32_t first = area.first;
  std::uint32_t last = area.tail;
  std::uint32_t tail = area.tail;
  if (random.PerMille(kStaleSummaryPerMille)) {
    switch (random.Below(4)) {
      case 0: count += random.Between(1, 5); break;
      case 1: last = tail = first; break;
      case 2: first = 0; break;
      default: count = first = last = tail = 0; break;
    }
  }
  Set(record, area_chain::TitleCount, count);
  Set(record, area_chain::FirstTitleNo, first);
  Set(record, area_chain::LastTitleNo, last);
  Set(record, area_chain::TailTitleNo, tail);
}

void StoreBoard(std::span<std::uint8_t> record, std::uint16_t b, const HostPlan& plan,
                Random& random) {
  const AreaState& area = plan.boards[b];
  Set(record, board_record::BoardType, plan.board_types[b]);
  StoreSummary(record, area, random);
  if (b >= kFirstRankedBoard) {
    Set(record, board_record::UserNo, random.Between(1, plan.size.users));
    Set(record, board_record::LastMonthCount, random.Below(area.count / 3 + 50));
    Set(record, board_record::ThisMonthCount, random.Below(area.count / 3 + 50));
  }
  if (plan.board_types[b] == kAutomaticBoardType && b <= kLastAutomaticBoard) {
    Set(record, board_record::AutoUserNo, random.Below(plan.size.users + 1));
  }
}

void StoreCounters(Bytes& file, const HostSize& o) {
  Set(SectionIn(file, kinds::kUserInfo), user_info::UserCount, o.users);
  Set(SectionIn(file, kinds::kLogInfo), log_info::LogCount, o.log);
  Set(SectionIn(file, kinds::kMailInfo), mail_info::MailTitleTotal, o.mails);
  Set(SectionIn(file, kinds::kBbsInfo), title_info::TitleTotal, o.headers);
  Set(SectionIn(file, kinds::kFswInfo), title_info::TitleTotal, o.files);
}

void StoreStamp(Bytes& file, const Moment& when, Random& random) {
  std::span<std::uint8_t> stamp = SectionIn(file, kinds::kStampInfo);
  std::span<std::uint8_t> directory = FieldBytes(stamp, stamp_info::StampDirectory);
  std::fill(directory.begin(), directory.end(), 0);
  StoreText(directory, "sysdat\\");
  Set(stamp, stamp_info::StampCount, random.Below(100000));
  Set(stamp, stamp_info::StampWord, 0);
  StoreMoment(when, FieldBytes(stamp, stamp_info::StampDate),
              FieldBytes(stamp, stamp_info::StampTime), FieldBytes(stamp, stamp_info::StampAmPm));
}

// The last monthly maintenance ran early in the month of the newest message,
// so a month has passed by the time anyone runs the tool.
void StoreMonthly(Bytes& file, const Moment& last_message) {
  std::span<std::uint8_t> monthly = SectionIn(file, kinds::kMonthlyInfo);
  Moment run{last_message.year, last_message.month, 1, 0, 30};
  StoreMoment(run, FieldBytes(monthly, monthly_info::MonthlyDate),
              FieldBytes(monthly, monthly_info::MonthlyTime),
              FieldBytes(monthly, monthly_info::MonthlyAmPm));
  Moment start;  // the day the host opened, when its first message came
  auto months = static_cast<std::uint32_t>((run.year - start.year) * 12 + run.month - start.month);
  Set(monthly, monthly_info::MonthlyRunCount, months + 1);
}

}  // namespace

Bytes MakeSystemFile(const HostPlan& plan, Random& random) {
  Bytes file = Noise(SystemFileLength(), random);
  StoreCounters(file, plan.size);
  StoreStamp(file, plan.last_message, random);
  for (std::uint16_t b = 0; b <= kLastBoard; ++b) {
    StoreBoard(RecordIn(file, kinds::kBoardRecord, b), b, plan, random);
  }
  for (std::uint16_t a = 1; a <= kLastFileArea; ++a) {
    StoreSummary(RecordIn(file, kinds::kFileAreaRecord, a), plan.file_areas[a], random);
  }
  StoreMonthly(file, plan.last_message);
  return file;
}

}  // namespace tavorin::tools
