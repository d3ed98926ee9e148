#include "maint/board_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "clock/clock.h"
#include "maint/common.h"
#include "store/catalogue.h"
#include "store/chains.h"
#include "store/console.h"
#include "store/index_files.h"
#include "store/system_file.h"
#include "store/texts.h"
#include "store/title_files.h"

namespace tavorin {

namespace {

constexpr LineFormat kIndexLine{texts::kIndexLine};

// The highest entry an index file can address; a message numbered 65535 would
// need entry 65536.
constexpr std::uint32_t kLastListNo = 0xFFFF;

// A caption is text that any caller of the host wrote: it is shown up to its
// first NUL and never past its field, and control bytes, which could
// reprogram the sysop's console, are shown as "?". It is written straight
// into the progress line.
class ShownCaption {
 public:
  explicit ShownCaption(const BbsTitleImage& header)
      : field_(FieldView(header, bbs_title::Caption)) {}

  // The most it shows: the whole field.
  std::size_t size() const { return field_.size(); }

  // One pass up to the first NUL, since it runs for every header of an index
  // build: eight bytes at a time while none of them ends the caption or is
  // shown otherwise, then byte by byte.
  char* WriteTo(char* out) const {
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= field_.size(); at += sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, field_.data() + at, sizeof word);
      if (!ShownAsTheyAre(word)) break;
      std::memcpy(out, &word, sizeof word);
      out += sizeof word;
    }
    for (const std::uint8_t byte : field_.subspan(at)) {
      if (byte == 0) break;
      *out++ = (byte < 0x20 || byte == 0x7F) ? '?' : static_cast<char>(byte);
    }
    return out;
  }

 private:
  // No byte of the eight is below 0x20 (NUL included) or 0x7F; the test looks
  // at every byte alike, whatever their order in the word.
  static bool ShownAsTheyAre(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
    return (below_space | is_del) == 0;
  }

  std::span<const std::uint8_t> field_;
};

class IndexBuild {
 public:
  IndexBuild(Session& session, std::uint32_t total) : session_(session), total_(total) {}

  void Scan() {
    ScanSlots<BbsTitleImage>(session_, kinds::kBbsTitle, total_, BbsTitleRead,
                                  [this](std::uint32_t title_no, const BbsTitleImage& header) {
                                    if (IsLiveHeader(kBoardKind, header)) Index(title_no, header);
                                  });
  }

 private:
  void Index(std::uint32_t title_no, const BbsTitleImage& header) {
    const auto board = static_cast<std::uint16_t>(Get(header, bbs_title::AreaNo));
    const std::uint32_t msg_no = Get(header, bbs_title::MsgNo);
    const std::uint32_t list_no = msg_no + 1;
    ++indexed_;
    PrintProgress<kIndexLine>(session_, title_no, total_, board,
                              static_cast<std::uint16_t>(list_no), ShownCaption(header));
    FillGap(board, msg_no);
    Set(entry_, board_index_entry::TitleNo, title_no);
    Set(entry_, board_index_entry::EntryUsed, 1);
    Set(entry_, board_index_entry::Minutes,
        TimestampMinutes(FieldView(header, bbs_title::DateText).data(),
                         FieldView(header, bbs_title::TimeText).data(),
                         FieldView(header, bbs_title::AmPmText).data()));
    if (list_no <= kLastListNo) {
      BoardIndexWrite(session_, board, static_cast<std::uint16_t>(list_no), entry_);
    }
    last_list_no_[board] = static_cast<std::uint16_t>(std::min(list_no, kLastListNo));
  }

  // Empty entries keep the Minutes of the entry written last, of any board, so
  // that a board's entries stay in time order across a gap.
  void FillGap(std::uint16_t board, std::uint32_t up_to) {
    if (last_list_no_[board] >= up_to) return;
    Set(entry_, board_index_entry::TitleNo, 0);
    Set(entry_, board_index_entry::EntryUsed, 0);
    for (std::uint32_t i = last_list_no_[board] + 1u; i <= up_to; ++i) {
      BoardIndexWrite(session_, board, static_cast<std::uint16_t>(i), entry_);
    }
  }

 public:
  // Boards whose index file received an entry, and the live headers indexed.
  std::uint64_t FilesWritten() const {
    return static_cast<std::uint64_t>(
        std::count_if(last_list_no_.begin(), last_list_no_.end(), [](std::uint16_t n) { return n != 0; }));
  }
  std::uint64_t Indexed() const { return indexed_; }

 private:
  Session& session_;
  const std::uint32_t total_;
  std::uint64_t indexed_ = 0;
  std::array<std::uint16_t, kLastBoard + 1> last_list_no_{};
  BoardIndexEntryImage entry_{};
};

}  // namespace

std::int16_t MakeBoardIndex(Session& session) {
  if (SystemFileOpen(session) != 0) return ReportNoSystemFile(session);
  LookForJournal(session);
  BbsFileOpen(session);
  TitleInfoImage info{};
  if (BbsInfoRead(session, info) != 1) {
    return ReportDamagedSystemFile(session, {FileId::kSystem, FileId::kBbs});
  }
  IndexBuild build(session, Get(info, title_info::TitleTotal));
  build.Scan();
  RunTally& tally = session.Tally();
  tally.index_files = build.FilesWritten();
  tally.records = std::max(tally.records, build.Indexed());
  tally.areas = std::max(tally.areas, build.FilesWritten());
  BoardIndexClose(session);
  SystemFileClose(session);
  BbsFileClose(session);
  return 0;
}

}  // namespace tavorin
