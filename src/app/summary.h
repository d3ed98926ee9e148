#pragma once

// The one English line that sums a completed command up on standard error:
// what it scanned, what it changed, how long it took.

#include <string>

#include "maint/common.h"

namespace tavorin {

struct RunFacts {
  const char* option;      // as the option table names it
  const RunTally& tally;
  bool files_changed;      // some byte reached a file
  double seconds;
};

using SummaryWords = std::string (*)(const RunFacts& facts);

// The words of each command: what it found and did.
std::string BoardRepairWords(const RunFacts& facts);
std::string FileAreaRepairWords(const RunFacts& facts);
std::string MailRepairWords(const RunFacts& facts);
std::string IndexBuildWords(const RunFacts& facts);
std::string LogTrimWords(const RunFacts& facts);
std::string MonthlyWords(const RunFacts& facts);
std::string CheckWords(const RunFacts& facts);

// "OPTION: WORDS; nothing changed (1.2 s)", without "tavorin: ".
std::string SummaryLine(const RunFacts& facts, SummaryWords words);

}  // namespace tavorin
