#pragma once

// The system file "(tw)sysd": sections at fixed offsets and the slot regions of
// the board and file-area records. This program never creates it; it reads
// sections whole and writes them back whole, so host bytes inside a section
// survive, and bytes outside every section and record are never touched.

#include <cstdint>

#include "store/records.h"

namespace tavorin {

class Session;

int SystemFileOpen(Session& session);  // 0 when open, 1 when it cannot be opened
int SystemFileClose(Session& session);

std::size_t UserInfoRead(Session& session, UserInfoImage& image);
std::size_t UserInfoWrite(Session& session, const UserInfoImage& image);
std::size_t LogInfoRead(Session& session, LogInfoImage& image);
std::size_t LogInfoWrite(Session& session, const LogInfoImage& image);
std::size_t MailInfoRead(Session& session, MailInfoImage& image);
std::size_t MailInfoWrite(Session& session, const MailInfoImage& image);
std::size_t BbsInfoRead(Session& session, TitleInfoImage& image);
std::size_t BbsInfoWrite(Session& session, const TitleInfoImage& image);
std::size_t FswInfoRead(Session& session, TitleInfoImage& image);
std::size_t FswInfoWrite(Session& session, const TitleInfoImage& image);
std::size_t MonthlyInfoRead(Session& session, MonthlyInfoImage& image);
std::size_t MonthlyInfoWrite(Session& session, const MonthlyInfoImage& image);

std::size_t Section41500Read(Session& session, Image<opaque::kSection41500Size>& image);
std::size_t Section41500Write(Session& session, const Image<opaque::kSection41500Size>& image);
std::size_t Section42000Read(Session& session, Image<opaque::kSection42000Size>& image);
std::size_t Section42000Write(Session& session, const Image<opaque::kSection42000Size>& image);
std::size_t Section42100Read(Session& session, Image<opaque::kSection42100Size>& image);
std::size_t Section42100Write(Session& session, const Image<opaque::kSection42100Size>& image);
std::size_t Section42300Read(Session& session, Image<opaque::kSection42300Size>& image);
std::size_t Section42300Write(Session& session, const Image<opaque::kSection42300Size>& image);

// StampInfo has no whole-section read: its count is read and set alone, and
// StampInfoWrite replaces the whole section from the clock.
std::size_t StampInfoWrite(Session& session);
std::uint32_t StampCountRead(Session& session);
int StampCountWrite(Session& session, std::uint32_t count);

std::size_t BoardRecordRead(Session& session, std::uint16_t board, BoardRecordImage& image);
std::size_t BoardRecordWrite(Session& session, std::uint16_t board, const BoardRecordImage& image);
std::size_t FileAreaRecordRead(Session& session, std::uint16_t area, FileAreaRecordImage& image);
std::size_t FileAreaRecordWrite(Session& session, std::uint16_t area,
                                const FileAreaRecordImage& image);

}  // namespace tavorin
