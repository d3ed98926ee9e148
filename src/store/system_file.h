#pragma once

// The system file "(tw)sysd": sections at fixed offsets and the slot regions of
// the board and file-area records. This program never creates it; it reads
// sections whole and writes them back whole, so host bytes inside a section
// survive, and bytes outside every section and record are never touched.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

int SystemFileOpen();  // 0 when open, 1 when it cannot be opened
int SystemFileClose();

std::size_t UserInfoRead(UserInfoImage& image);
std::size_t UserInfoWrite(const UserInfoImage& image);
std::size_t LogInfoRead(LogInfoImage& image);
std::size_t LogInfoWrite(const LogInfoImage& image);
std::size_t MailInfoRead(MailInfoImage& image);
std::size_t MailInfoWrite(const MailInfoImage& image);
std::size_t BbsInfoRead(TitleInfoImage& image);
std::size_t BbsInfoWrite(const TitleInfoImage& image);
std::size_t FswInfoRead(TitleInfoImage& image);
std::size_t FswInfoWrite(const TitleInfoImage& image);
std::size_t MonthlyInfoRead(MonthlyInfoImage& image);
std::size_t MonthlyInfoWrite(const MonthlyInfoImage& image);

std::size_t Section41500Read(Image<opaque::kSection41500Size>& image);
std::size_t Section41500Write(const Image<opaque::kSection41500Size>& image);
std::size_t Section42000Read(Image<opaque::kSection42000Size>& image);
std::size_t Section42000Write(const Image<opaque::kSection42000Size>& image);
std::size_t Section42100Read(Image<opaque::kSection42100Size>& image);
std::size_t Section42100Write(const Image<opaque::kSection42100Size>& image);
std::size_t Section42300Read(Image<opaque::kSection42300Size>& image);
std::size_t Section42300Write(const Image<opaque::kSection42300Size>& image);

// StampInfo has no whole-section read: its count is read and set alone, and
// StampInfoWrite replaces the whole section from the clock.
std::size_t StampInfoWrite();
std::uint32_t StampCountRead();
int StampCountWrite(std::uint32_t count);

std::size_t BoardRecordRead(std::uint16_t board, BoardRecordImage& image);
std::size_t BoardRecordWrite(std::uint16_t board, const BoardRecordImage& image);
std::size_t FileAreaRecordRead(std::uint16_t area, FileAreaRecordImage& image);
std::size_t FileAreaRecordWrite(std::uint16_t area, const FileAreaRecordImage& image);

}  // namespace tavorin
