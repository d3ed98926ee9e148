// The board and file-area header files of a synthetic host. Both are made by
// one routine over a description of the header kind: live headers are chained
// per area in TitleNo order as the host would have left them, and then the
// damage is laid on: deleted headers, headers that repeat the previous number
// of their area, and links broken after the fact.

#include "host_titles.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host_words.h"

namespace tavorin::tools {
namespace {

// Damage and habits, per thousand.
constexpr std::uint32_t kDeadPerMille = 40;
constexpr std::uint32_t kRepeatPerMille = 30;
constexpr std::uint32_t kBrokenLinkPerMille = 15;
constexpr std::uint32_t kEmptyCaptionPerMille = 5;
constexpr std::uint32_t kAutomaticBoardPerMille = 200;
constexpr std::uint32_t kEmptyRankedBoardPerMille = 200;
constexpr std::uint32_t kBusyAreaPerMille = 100;
constexpr std::uint32_t kBusyAreaFactor = 10;

constexpr std::uint16_t kDeletedArea = 999;
// Numbers within an area stay far below 65535, whose index entry number would
// wrap to 0; an area that is full passes its messages on to the next one. The
// limits on the option values leave room enough: boards 0 to 50 and all file
// areas always take messages.
constexpr std::uint32_t kAreaNumberLimit = 60000;

// What the board and the file-area headers differ in.
struct TitleShape {
  RecordKind kind;
  Field status;
  Field area;
  Field number;
  Field prev;
  Field next;
  std::uint16_t first_area;
  std::uint16_t last_area;
  std::uint32_t first_number;  // MsgNo counts from 0, EntryNo from 1
};

constexpr TitleShape kBoardTitles{.kind = kinds::kBbsTitle,
                                  .status = bbs_title::Status,
                                  .area = bbs_title::AreaNo,
                                  .number = bbs_title::MsgNo,
                                  .prev = bbs_title::PrevTitleNo,
                                  .next = bbs_title::NextTitleNo,
                                  .first_area = 0,
                                  .last_area = kLastBoard,
                                  .first_number = 0};
constexpr TitleShape kFileTitles{.kind = kinds::kFswTitle,
                                 .status = fsw_title::Status,
                                 .area = fsw_title::AreaNo,
                                 .number = fsw_title::EntryNo,
                                 .prev = fsw_title::PrevTitleNo,
                                 .next = fsw_title::NextTitleNo,
                                 .first_area = 1,
                                 .last_area = kLastFileArea,
                                 .first_number = 1};

std::uint16_t PickArea(const TitleShape& shape, const WeightedPick& pick, const Areas& areas,
                       Random& random) {
  std::size_t a = pick.Draw(random);
  while (areas[a].weight == 0 || areas[a].next_number >= kAreaNumberLimit) {
    a = a < shape.last_area ? a + 1 : shape.first_area;
  }
  return static_cast<std::uint16_t>(a);
}

void JoinChain(const TitleShape& shape, Bytes& file, std::span<std::uint8_t> header,
               std::uint32_t n, AreaState& area) {
  Set(header, shape.prev, area.tail);
  Set(header, shape.next, 0);
  if (area.tail != 0) Set(RecordIn(file, shape.kind, area.tail), shape.next, n);
  if (area.first == 0) area.first = n;
  area.tail = n;
  ++area.count;
}

// A deleted message keeps its number and its old links and leaves a gap in
// its area's numbering.
void MarkDeleted(const TitleShape& shape, std::span<std::uint8_t> header, AreaState& area) {
  Set(header, shape.status, 0);
  Set(header, shape.area, kDeletedArea);
  Set(header, shape.number, area.next_number++);
  Set(header, shape.prev, area.tail);
  Set(header, shape.next, 0);
}

// Damage comes at a steady rate with some jitter rather than by pure chance,
// so that even a small demo host has some of each kind.
class Schedule {
 public:
  explicit Schedule(std::uint32_t per_mille) : per_mille_(per_mille) {}

  bool Take(bool possible, Random& random) {
    credit_ = std::min(credit_ + random.Below(2 * per_mille_ + 1), std::uint32_t{2000});
    if (!possible || credit_ < 1000) return false;
    credit_ -= 1000;
    return true;
  }

 private:
  std::uint32_t per_mille_;
  std::uint32_t credit_ = 0;
};

struct TitleDamage {
  Schedule dead{kDeadPerMille};
  Schedule repeat{kRepeatPerMille};
};

void AddHeader(const TitleShape& shape, Bytes& file, std::uint32_t n, std::uint16_t a,
               AreaState& area, TitleDamage& damage, Random& random) {
  std::span<std::uint8_t> header = RecordIn(file, shape.kind, n);
  if (damage.dead.Take(true, random)) return MarkDeleted(shape, header, area);
  // The repair keeps a number 0 even when it repeats, so only others repeat.
  bool repeat = damage.repeat.Take(area.last_live_number != 0, random);
  std::uint32_t number = repeat ? area.last_live_number : area.next_number++;
  Set(header, shape.status, 1);
  Set(header, shape.area, a);
  Set(header, shape.number, number);
  JoinChain(shape, file, header, n, area);
  area.last_live_number = number;
}

void BreakLinks(const TitleShape& shape, Bytes& file, std::uint32_t total, Random& random) {
  Schedule broken(kBrokenLinkPerMille);
  for (std::uint32_t n = 1; n <= total; ++n) {
    std::span<std::uint8_t> header = RecordIn(file, shape.kind, n);
    if (!broken.Take(Get(header, shape.status) == 1, random)) continue;
    // One draw per statement: the order in which arguments are evaluated
    // differs between compilers.
    Field link = random.Below(2) == 0 ? shape.prev : shape.next;
    Set(header, link, random.Below(total + 16));
  }
}

std::vector<std::uint32_t> Weights(const Areas& areas) {
  std::vector<std::uint32_t> weights;
  for (const AreaState& area : areas) weights.push_back(area.weight);
  return weights;
}

template <typename Decorate>
Bytes MakeTitles(const TitleShape& shape, std::uint32_t total, Areas& areas, Random& random,
                 Decorate&& decorate) {
  Bytes file = Noise(SlotsLength(shape.kind, total), random);
  WeightedPick pick(Weights(areas));
  TitleDamage damage;
  for (std::uint32_t n = 1; n <= total; ++n) {
    std::uint16_t a = PickArea(shape, pick, areas, random);
    AddHeader(shape, file, n, a, areas[a], damage, random);
    decorate(RecordIn(file, shape.kind, n));
  }
  BreakLinks(shape, file, total, random);
  return file;
}

// A few busy areas draw most of the traffic, as on a real host.
Areas PlanAreas(const TitleShape& shape, Random& random) {
  Areas areas(shape.last_area + 1u);
  for (std::uint32_t a = shape.first_area; a <= shape.last_area; ++a) {
    areas[a].weight = random.Between(1, 8);
    if (random.PerMille(kBusyAreaPerMille)) areas[a].weight *= kBusyAreaFactor;
    areas[a].next_number = shape.first_number;
  }
  return areas;
}

void WriteCaption(std::span<std::uint8_t> field, Random& random) {
  std::string text;
  if (!random.PerMille(kEmptyCaptionPerMille)) {
    if (random.PerMille(300)) text += Pick(words::kPrefixes, random);
    text += Pick(words::kTopics, random);
    if (random.PerMille(300)) text += Pick(words::kSuffixes, random);
  }
  StoreText(field, text);
}

// Dates advance with every header, spread so that even the largest host ends
// long before the two-digit years turn over.
class BoardDecoration {
 public:
  BoardDecoration(Random& random, std::uint32_t total)
      : random_(random), step_(Step(total)) {}

  void operator()(std::span<std::uint8_t> header) {
    WriteCaption(FieldBytes(header, bbs_title::Caption), random_);
    Advance(now_, random_.Between(1, 2 * step_ - 1));
    StoreMoment(now_, FieldBytes(header, bbs_title::DateText),
                FieldBytes(header, bbs_title::TimeText), FieldBytes(header, bbs_title::AmPmText));
  }

  const Moment& now() const { return now_; }

 private:
  static std::uint32_t Step(std::uint32_t total) {
    std::uint32_t step = 8000000 / (total == 0 ? 1 : total);
    return step < 1 ? 1 : (step > 180 ? 180 : step);
  }

  Random& random_;
  std::uint32_t step_;
  Moment now_;
};

// Automatic boards among 1 to 50; among the ranked boards some stay empty and
// of type 0, so that the monthly ranking passes them by.
void PlanBoardTypes(HostPlan& plan, Random& random) {
  plan.board_types.assign(kLastBoard + 1u, 0);
  for (std::uint16_t b = 0; b <= kLastBoard; ++b) {
    bool may_be_automatic = b >= 1 && b <= kLastAutomaticBoard;
    if (may_be_automatic && random.PerMille(kAutomaticBoardPerMille)) {
      plan.board_types[b] = kAutomaticBoardType;
    } else if (b >= kFirstRankedBoard && random.PerMille(kEmptyRankedBoardPerMille)) {
      plan.boards[b].weight = 0;
    } else {
      plan.board_types[b] = static_cast<std::uint8_t>(random.Below(3));
    }
  }
}

}  // namespace

Bytes MakeBoardTitles(HostPlan& plan, Random& random) {
  plan.boards = PlanAreas(kBoardTitles, random);
  PlanBoardTypes(plan, random);
  BoardDecoration decoration(random, plan.size.headers);
  Bytes file = MakeTitles(kBoardTitles, plan.size.headers, plan.boards, random, decoration);
  plan.last_message = decoration.now();
  return file;
}

Bytes MakeFileTitles(HostPlan& plan, Random& random) {
  plan.file_areas = PlanAreas(kFileTitles, random);
  return MakeTitles(kFileTitles, plan.size.files, plan.file_areas, random,
                    [](std::span<std::uint8_t>) {});
}

}  // namespace tavorin::tools
