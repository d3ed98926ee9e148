#pragma once

// The undo journal "(tv)undo" as an interrupted -MMU of the earlier kind left
// it, made byte by byte: the header, then each entry's head, its saved bytes
// and, for each stage of what the run was going to write there, a checksum
// of each piece (a record cut at every 512-byte sector of its file). An
// entry without stages is put back whatever its records hold.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/handle_table.h"
#include "support/host.h"

namespace tavorin::test {

struct EarlierEntry {
  FileId file;
  std::uint32_t offset;
  Bytes saved;
  std::uint16_t records = 1;
  std::vector<Bytes> stages;  // each as long as `saved`
};

Bytes EarlierJournal(const std::vector<EarlierEntry>& entries);

// The journal, without stages, of every 4 KiB block of the system and user
// files that differs between `before` and `after` (files by name): the
// journal of a run that had written `after` over `before`.
Bytes EarlierJournalBetween(const std::map<std::string, Bytes>& before,
                            const std::map<std::string, Bytes>& after);

}  // namespace tavorin::test
