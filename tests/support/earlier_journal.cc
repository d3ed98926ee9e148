/*
 * Builds undo journals in memory for tests. EarlierJournal serialises the entries it is given and
 * seals them with a count and a running checksum, while EarlierJournalBetween first derives such
 * entries by comparing two sets of files block by block. The numbers go in low byte first, and
 * both kinds of checksum start from the same seed.
 */
#include "support/earlier_journal.h"

#include <algorithm>

#include "store/catalogue.h"
#include "store/journal.h"

namespace tavorin::test {

namespace {

void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  // Overwrites bytes that must already exist and drops whatever does not fit: 0x1234 with size 2
  // becomes 34 12.
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// FNV-1a over little-endian 32-bit words, then the last bytes one by one.
std::uint32_t Checksum(std::uint32_t sum, const std::uint8_t* bytes, std::size_t size) {
  // Six bytes are taken as one word and two single bytes. The split restarts with each call, so
  // chaining two calls equals one call over the joined bytes only if the first length is a
  // multiple of 4.
  std::size_t at = 0;
  for (; at + 4 <= size; at += 4) {
    const std::uint32_t word = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    sum = (sum ^ word) * 16777619u;
  }
  for (; at < size; ++at) sum = (sum ^ bytes[at]) * 16777619u;
  return sum;
}

void AppendSums(Bytes& bytes, const EarlierEntry& entry, const Bytes& stage) {
  // Needs at least one record and no fewer saved bytes than records, or a division by zero
  // follows.
  const std::size_t record = entry.saved.size() / entry.records;
  for (std::size_t from = 0; from < stage.size();) {
    const std::size_t record_end = (from / record + 1) * record;
    // Sectors are counted from the start of the file, not of the entry. With 512-byte sectors, a
    // 100-byte record at offset 500 gives pieces of 12 and 88 bytes.
    const std::size_t sector_end =
        ((entry.offset + from) / kJournalSector + 1) * kJournalSector - entry.offset;
    const std::size_t end = std::min(record_end, sector_end);
    const std::uint32_t sum = Checksum(kJournalChecksumSeed, stage.data() + from, end - from);
    bytes.resize(bytes.size() + 4);
    PutLe(bytes, bytes.size() - 4, sum, 4);
    from = end;
  }
}

}  // namespace

Bytes EarlierJournal(const std::vector<EarlierEntry>& entries) {
  Bytes journal = {'(', 't', 'v', ')', 'u', 'n', 'd', '2', 0, 0, 0, 0, 0, 0, 0, 0};
  std::uint32_t sum = kJournalChecksumSeed;
  for (const EarlierEntry& entry : entries) {
    Bytes bytes(journal_entry::kSize, 0);
    PutLe(bytes, journal_entry::FileNo.offset, static_cast<std::uint64_t>(entry.file), 2);
    // The size field has two bytes, so an entry can describe at most 65535 saved bytes.
    PutLe(bytes, journal_entry::Size.offset, entry.saved.size(), 2);
    PutLe(bytes, journal_entry::Offset.offset, entry.offset, 4);
    PutLe(bytes, journal_entry::Records.offset, entry.records, 2);
    PutLe(bytes, journal_entry::Stages.offset, entry.stages.size(), 2);
    bytes.insert(bytes.end(), entry.saved.begin(), entry.saved.end());
    for (const Bytes& stage : entry.stages) AppendSums(bytes, entry, stage);
    // The sum runs on from entry to entry, so their order counts. It covers heads, saved bytes and
    // piece sums, but not the journal's header.
    sum = Checksum(sum, bytes.data(), bytes.size());
    journal.insert(journal.end(), bytes.begin(), bytes.end());
  }
  PutLe(journal, journal_header::EntryCount.offset, entries.size(), 4);
  PutLe(journal, journal_header::Checksum.offset, sum, 4);
  return journal;
}

Bytes EarlierJournalBetween(const std::map<std::string, Bytes>& before,
                            const std::map<std::string, Bytes>& after) {
  constexpr std::size_t kBlock = 4096;
  std::vector<EarlierEntry> entries;
  for (FileId file : {FileId::kSystem, FileId::kUser}) {
    const std::string name = CatalogueEntry(file).name;
    const Bytes& was = before.at(name);
    const Bytes& now = after.at(name);
    for (std::size_t at = 0; at < was.size(); at += kBlock) {
      const std::size_t end = std::min(was.size(), at + kBlock);
      // The length test comes first so that the comparison never reads past the end of `now`. A
      // block that `now` no longer holds in full counts as changed.
      if (end <= now.size() && std::equal(was.begin() + static_cast<long>(at),
                                          was.begin() + static_cast<long>(end),
                                          now.begin() + static_cast<long>(at))) {
        continue;
      }
      entries.push_back({file, static_cast<std::uint32_t>(at),
                         Bytes(was.begin() + static_cast<long>(at), was.begin() + static_cast<long>(end)), 1, {}});
    }
  }
  return EarlierJournal(entries);
}

}  // namespace tavorin::test
