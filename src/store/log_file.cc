#include "store/log_file.h"

#include "store/catalogue.h"
#include "store/system_file.h"

namespace tavorin {

namespace {
constexpr std::uint32_t kMaxLogCount = 0xFFFF;
}

int LogFileOpen(Session& session) { return OpenFile(session, FileId::kLog); }
int LogFileClose(Session& session) { return CloseFile(session, FileId::kLog); }

std::size_t LogEntryRead(Session& session, std::uint32_t index, LogEntryImage& image) {
  return ReadRecord(session, kinds::kLogEntry, index, image.data());
}

std::size_t LogEntryAppend(Session& session, const LogEntryImage& image) {
  LogInfoImage info{};
  // Without the whole section the count is unknown: an entry written at a
  // made-up count would overwrite a line, and the section would be written
  // back with bytes the file never held.
  if (LogInfoRead(session, info) != 1) return 0;
  std::uint32_t count = Get(info, log_info::LogCount);
  // A full count has no room: wrapping it to 0 would hide every line and let
  // the next appends overwrite the oldest.
  if (count == kMaxLogCount) return 0;
  WriteRecord(session, kinds::kLogEntry, count, image.data());
  Set(info, log_info::LogCount, count + 1);
  return LogInfoWrite(session, info);
}

}  // namespace tavorin
