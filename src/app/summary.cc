/*
 * Builds the closing English line of a command from the counts of its run. Each command has a
 * function that turns the tally into its own words, and SummaryLine calls the one it is given,
 * putting the option in front and the remark on unchanged files and the time behind. The functions
 * only read the facts, so the tally must be final before the call.
 */
#include "app/summary.h"

#include <cstdio>

namespace tavorin {

namespace {

// Exactly 1 takes the singular and 0 takes the plural: "1 header", "0 headers", "2 headers".
std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "87 relinked, 11 duplicates deleted"
std::string Changes(const RunTally& tally) {
  return std::to_string(tally.relinked) + " relinked, " +
         Count(tally.deleted, "duplicate", "duplicates") + " deleted";
}

// "151 index files written", or, when no byte changed, that they were
// rewritten as they were.
std::string IndexFiles(const RunFacts& facts) {
  // files_changed speaks for the whole run, not for the index files alone.
  return Count(facts.tally.index_files, "index file", "index files") +
         (facts.files_changed ? " written" : " rewritten, all as they were");
}

}  // namespace

std::string BoardRepairWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  return Count(t.records, "header", "headers") + " in " + Count(t.areas, "board", "boards") +
         "; " + Changes(t) + ", " + IndexFiles(facts);
}

std::string FileAreaRepairWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  return Count(t.records, "header", "headers") + " in " +
         Count(t.areas, "file area", "file areas") + "; " + Changes(t);
}

std::string MailRepairWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  // Two user counts appear here: users for those the mails belong to, users_changed for those
  // corrected, as in "40 chained mails of 12 users; 3 relinked, mail fields corrected for 1 user".
  return Count(t.records, "chained mail", "chained mails") + " of " +
         Count(t.users, "user", "users") + "; " + std::to_string(t.relinked) +
         " relinked, mail fields corrected for " + Count(t.users_changed, "user", "users");
}

std::string IndexBuildWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  return Count(t.records, "header", "headers") + " indexed; " + IndexFiles(facts);
}

std::string LogTrimWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  // Deleted lines are counted among the records, so deleted must not exceed records: 100 records
  // with 30 deleted give "30 log lines deleted, 70 kept".
  return Count(t.deleted, "log line", "log lines") + " deleted, " +
         std::to_string(t.records - t.deleted) + " kept";
}

std::string MonthlyWords(const RunFacts& facts) {
  // A run in which no byte reached a file is taken as the month already being done; the user count
  // is then left out.
  if (!facts.files_changed) return "this month's maintenance was already done";
  return Count(facts.tally.users, "user", "users") +
         " rolled over; boards ranked and automatic boards assigned";
}

std::string CheckWords(const RunFacts& facts) {
  const RunTally& t = facts.tally;
  // With no findings the function returns before it reads repairs, which has a meaning only beside
  // a finding.
  if (t.findings == 0) return "no damage found";
  return Count(t.findings, "finding", "findings") + ", repaired by " + t.repairs;
}

std::string SummaryLine(const RunFacts& facts, SummaryWords words) {
  std::string line = std::string(facts.option) + ": " + words(facts);
  // Added after any command's words, so an idle monthly run reads "this month's maintenance was
  // already done; nothing changed".
  if (!facts.files_changed) line += "; nothing changed";
  char time[32];
  std::snprintf(time, sizeof time, " (%.1f s)", facts.seconds);
  return line + time;
}

}  // namespace tavorin
