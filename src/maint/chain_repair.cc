#include "maint/chain_repair.h"

#include <algorithm>
#include <vector>

#include "maint/board_index.h"
#include "maint/common.h"
#include "store/catalogue.h"
#include "store/chains.h"
#include "store/console.h"
#include "store/system_file.h"
#include "store/texts.h"
#include "store/title_files.h"

namespace tavorin {

namespace {

// Everything in which the board and the file-area repair differ beyond the
// facts of their chains: the store's operations for their files.
template <typename TitleImage, typename AreaImage>
struct ChainKind {
  const AreaKind* chains;
  int (*open_titles)(Session&);
  int (*close_titles)(Session&);
  std::size_t (*read_info)(Session&, TitleInfoImage&);
  std::size_t (*write_info)(Session&, const TitleInfoImage&);
  std::size_t (*read_title)(Session&, std::uint32_t, TitleImage&);
  std::size_t (*write_title)(Session&, std::uint32_t, const TitleImage&);
  std::size_t (*read_area)(Session&, std::uint16_t, AreaImage&);
  std::size_t (*write_area)(Session&, std::uint16_t, const AreaImage&);
};

constexpr ChainKind<BbsTitleImage, BoardRecordImage> kBoards{
    &kBoardKind,     BbsFileOpen,  BbsFileClose,    BbsInfoRead,      BbsInfoWrite,
    BbsTitleRead,    BbsTitleWrite, BoardRecordRead, BoardRecordWrite,
};

constexpr ChainKind<FswTitleImage, FileAreaRecordImage> kFileAreas{
    &kFileAreaKind,  FswFileOpen,   FswFileClose,       FswInfoRead,        FswInfoWrite,
    FswTitleRead,    FswTitleWrite, FileAreaRecordRead, FileAreaRecordWrite,
};

constexpr LineFormat kChainLine{texts::kChainLine};
constexpr LineFormat kChainDeletedLine{texts::kChainDeletedLine};

constexpr std::uint32_t kMaxTitleCount = 0xFFFF;

// One area's chain as the scan has built it so far. The count is wider than
// the record's field: an area may keep more than 65535 headers, and every one
// of them is still linked; the stored count then stays at 65535.
struct ChainSummary {
  std::uint32_t count = 0;
  std::uint32_t first_title_no = 0;
  std::uint32_t last_title_no = 0;
  std::uint32_t tail_title_no = 0;  // 0 until the area keeps its first header
  std::uint16_t last_no = 0;
};

template <typename TitleImage, typename AreaImage>
class ChainRepair {
 public:
  using Kind = ChainKind<TitleImage, AreaImage>;

  ChainRepair(Session& session, const Kind& kind)
      : session_(session),
        kind_(kind),
        chains_(*kind.chains),
        areas_(chains_.area_limit + 1u),
        summary_(chains_.area_limit + 1u),
        tails_(chains_.area_limit + 1u) {}

  std::int16_t Run() {
    if (SystemFileOpen(session_) != 0) return ReportNoSystemFile(session_);
    LookForJournal(session_);
    kind_.open_titles(session_);
    if (!LoadTables()) {
      return ReportDamagedSystemFile(session_, {FileId::kSystem, chains_.title->file});
    }
    Scan();
    CountRelinkedTails();
    StoreSummaries();
    AddToTally();
    kind_.write_info(session_, info_);
    SystemFileClose(session_);
    kind_.close_titles(session_);
    return 0;
  }

 private:
  // Everything the run will write back is read whole first, so a short system
  // file is found before any header changes.
  bool LoadTables() {
    if (kind_.read_info(session_, info_) != 1) return false;
    for (std::uint32_t a = chains_.first_stored_area; a <= chains_.area_limit; ++a) {
      if (kind_.read_area(session_, static_cast<std::uint16_t>(a), areas_[a]) != 1) return false;
    }
    return true;
  }

  void Scan() {
    total_ = Get(info_, title_info::TitleTotal);
    ScanSlots<TitleImage>(session_, *chains_.title, total_, kind_.read_title,
                               [this](std::uint32_t title_no, TitleImage& header) {
                                 if (IsLiveHeader(chains_, header)) Handle(title_no, header);
                               });
  }

  // The links a header had, for the count of the headers the pass relinks.
  struct StoredLinks {
    bool counted = false;  // the header is counted as relinked already
    std::uint32_t next = 0;
  };

  // A tail's forward link becomes 0: it was relinked if it had another.
  void CountRelinkedTails() {
    for (std::uint32_t a = 0; a <= chains_.area_limit; ++a) {
      if (summary_[a].tail_title_no != 0) CountTail(a, 0);
    }
  }

  void CountTail(std::uint32_t area, std::uint32_t next) {
    StoredLinks& stored = stored_tails_[area];
    if (!stored.counted && stored.next != next) ++relinked_;
    stored.counted = true;
  }

  void AddToTally() {
    RunTally& tally = session_.Tally();
    std::uint64_t areas = 0;
    for (const ChainSummary& summary : summary_) areas += summary.count != 0 ? 1 : 0;
    tally.records = std::max(tally.records, live_);
    tally.areas = std::max(tally.areas, areas);
    tally.relinked += relinked_;
    tally.deleted += deleted_;
  }

  void Handle(std::uint32_t title_no, TitleImage& header) {
    ++live_;
    const std::uint32_t area = Get(header, chains_.area_no);
    const auto number = static_cast<std::uint16_t>(Get(header, chains_.number));
    ChainSummary& summary = summary_[area];
    if (summary.last_no != 0 && summary.last_no == number) {
      ShowLine<kChainDeletedLine>(title_no, header);
      MarkDeleted(chains_, header);
      kind_.write_title(session_, title_no, header);
      ++deleted_;
      return;
    }
    summary.last_no = number;
    ShowLine<kChainLine>(title_no, header);
    Link(area, title_no, header, summary, tails_[area]);
  }

  void Link(std::uint32_t area, std::uint32_t title_no, TitleImage& header, ChainSummary& summary,
            TitleImage& tail) {
    ++summary.count;
    const std::uint32_t stored_prev = Get(header, chains_.prev);
    if (summary.tail_title_no != 0) CountTail(area, title_no);
    const bool relinked = stored_prev != summary.tail_title_no;
    if (relinked) ++relinked_;
    stored_tails_[area] = {relinked, Get(header, chains_.next)};
    if (summary.tail_title_no == 0) {
      summary.first_title_no = title_no;
      Set(header, chains_.prev, 0);
    } else {
      Set(header, chains_.prev, summary.tail_title_no);
      Set(tail, chains_.next, title_no);
      kind_.write_title(session_, summary.tail_title_no, tail);
    }
    Set(header, chains_.next, 0);
    kind_.write_title(session_, title_no, header);
    summary.last_title_no = title_no;
    summary.tail_title_no = title_no;
    // The image just written is the tail's exact content in the file, so the
    // next link needs no second read of it.
    tail = header;
  }

  template <const LineFormat& kFormat>
  void ShowLine(std::uint32_t title_no, const TitleImage& header) const {
    const auto shown = static_cast<std::uint16_t>(Get(header, chains_.number) +
                                                  chains_.printed_number_offset);
    PrintProgress<kFormat>(session_, title_no, total_, Get(header, chains_.area_no), shown,
                           Get(header, chains_.prev), title_no,
                           Get(header, chains_.next));
  }

  void StoreSummaries() {
    for (std::uint32_t a = chains_.first_stored_area; a <= chains_.area_limit; ++a) {
      const ChainSummary& summary = summary_[a];
      AreaImage& record = areas_[a];
      Set(record, area_chain::TitleCount, std::min(summary.count, kMaxTitleCount));
      Set(record, area_chain::FirstTitleNo, summary.first_title_no);
      Set(record, area_chain::LastTitleNo, summary.last_title_no);
      Set(record, area_chain::TailTitleNo, summary.last_title_no);
      kind_.write_area(session_, static_cast<std::uint16_t>(a), record);
    }
  }

  Session& session_;
  const Kind& kind_;
  const AreaKind& chains_;
  TitleInfoImage info_{};
  std::uint32_t total_ = 0;
  std::vector<AreaImage> areas_;
  std::vector<ChainSummary> summary_;
  // Each area's tail header as last written.
  std::vector<TitleImage> tails_;
  std::vector<StoredLinks> stored_tails_ = std::vector<StoredLinks>(chains_.area_limit + 1u);
  std::uint64_t live_ = 0;
  std::uint64_t relinked_ = 0;
  std::uint64_t deleted_ = 0;
};

}  // namespace

std::int16_t RepairBoardChains(Session& session) { return ChainRepair(session, kBoards).Run(); }

std::int16_t RepairFileAreaChains(Session& session) {
  return ChainRepair(session, kFileAreas).Run();
}

std::int16_t RepairBoardsAndIndex(Session& session) {
  std::int16_t first = RepairBoardChains(session);
  std::int16_t second = RepairBoardChains(session);
  std::int16_t index = MakeBoardIndex(session);
  return (first == 1 || second == 1) ? 1 : index;
}

// After a first pass that completed, the second finds live exactly the headers
// the first kept, each behind the same kept header of its board, so it deletes
// none and writes every link, summary and section as the first left them; it
// changes no byte and prints only progress lines. After a first pass that
// failed, it fails the same way and prints its error again.
std::int16_t RepairBoardsAndIndexChanges(Session& session) {
  std::int16_t first = RepairBoardChains(session);
  std::int16_t second = first == 1 ? RepairBoardChains(session) : 0;
  std::int16_t index = MakeBoardIndex(session);
  return (first == 1 || second == 1) ? 1 : index;
}

}  // namespace tavorin
