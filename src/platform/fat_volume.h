#pragma once

// A FAT12, FAT16 or FAT32 volume inside a disk image, read and written in
// place as MS-DOS would: names are 8.3 entries, a file's bytes lie in its
// chain of clusters, and every copy of the FAT says the same (on FAT32, so
// does the count of free clusters, written after the FATs).
//
// The FAT of the disk is held in memory in two forms: the bytes as the disk
// has them, which change only when a file's changes are committed, and the
// clusters in use, which also count clusters taken for a file but not yet
// linked into it. A file's data goes to its clusters at once; its new clusters
// enter every FAT copy, are linked behind its chain, and its directory entry
// gets the new size and time only when the file is synced or closed, in that
// order. A stop at any point therefore leaves at most clusters that no file
// owns, or a chain longer than its file: never a cluster in two files, never
// a size that covers clusters the file does not own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/fat_names.h"
#include "platform/file_io.h"

namespace tavorin::fat {

// The boot sector's numbers, checked against each other and the image.
struct Layout {
  std::uint32_t sector_size = 0;  // logical
  std::uint32_t cluster_size = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t root_entries = 0;
  std::uint64_t total_sectors = 0;
  std::uint32_t clusters = 0;  // data clusters, numbered from 2
  int bits = 0;                // 12, 16 or 32
  std::uint32_t root_cluster = 0;  // FAT32: the root is a chain from here
  std::uint32_t info_sector = 0;   // FAT32: the sector that keeps the free count
  std::uint64_t FatStart() const { return std::uint64_t{reserved} * sector_size; }
  std::uint64_t FatBytes() const { return std::uint64_t{fat_sectors} * sector_size; }
  std::uint64_t RootStart() const { return FatStart() + FatBytes() * fat_count; }
  std::uint64_t DataStart() const;
  std::uint64_t Bytes() const { return total_sectors * sector_size; }
};

// All `size` bytes at `offset`: done; kCutShort where the file ends before
// them; else the cause of the failed read, which the file noted.
io::Status ReadWhole(io::File& file, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);

// What the boot sector at `start` holds: its layout; or `problem`, why it is
// none or does not fit `image_size` (0: unknown); or, where it could not be
// read, the cause in `failed`, and then nothing is known of it.
struct [[nodiscard]] BootSector {
  std::optional<Layout> layout;
  std::string problem;
  io::Cause failed = io::Cause::kNone;
};
BootSector ReadLayout(io::File& image, std::uint64_t start, std::uint64_t image_size);

// A directory: the fixed root (cluster 0) or a chain of clusters.
struct Entry {
  std::string name;  // "NAME.EXT", the case of a lower-case flag applied
  bool directory = false;
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  std::uint64_t at = 0;  // byte offset of the entry in the image
};

// The live entries of a directory as read. Where some of the directory could
// not be read, `failed` holds the cause and `entries` is empty: a directory
// read in part is never taken for a shorter one.
struct [[nodiscard]] Listing {
  std::vector<Entry> entries;
  io::Cause failed = io::Cause::kNone;
  explicit operator bool() const { return failed == io::Cause::kNone; }
  std::vector<Entry>::const_iterator begin() const { return entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries.end(); }
};

// The state of one file while it is open, shared by every File opened on it.
struct Node {
  std::uint64_t at = 0;  // of its directory entry in the image
  EntryBytes entry{};    // as the disk has it
  std::uint32_t size = 0;
  std::vector<std::uint32_t> clusters;
  std::size_t linked = 0;  // clusters that the disk's FAT and entry chain already
  bool changed = false;
  bool removed = false;
  std::uint32_t emptied = 0;  // times its chain was given up for a new one
  bool created = false;       // by this run
  bool starved = false;       // a write found no free cluster
};

// Shared by the files opened on it, which keep it while they are open.
class Volume : public std::enable_shared_from_this<Volume> {
 public:
  // The volume reads and writes only bytes of the image below `limit`, the
  // end of its partition.
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
  Volume(std::shared_ptr<io::File> image, std::uint64_t start, const Layout& layout,
         std::uint64_t limit = kNoLimit);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // Reads the first FAT.
  io::Status Load();
  const Layout& layout() const { return layout_; }

  // The first read of the image that failed, its context saying what was
  // being read ("the directory in cluster 3 cannot be read"); cause kNone
  // while every read succeeded. From that read on the volume writes nothing,
  // and every file opened or looked up on it fails with that failure: what a
  // failing disk gave is never taken for a missing file or an empty directory.
  io::Failure Unread() const;
  bool Failed() const;
  // Notes that failure under `path`, the store's name of a file; false.
  bool NoteUnread(const std::string& path) const;

  // The live files and subdirectories of a directory, without "." and "..",
  // long-name entries and labels.
  Listing List(std::uint32_t dir);
  // Nothing also where the directory could not be read: see Failed.
  std::optional<Entry> Find(std::uint32_t dir, const std::string& name, bool ignore_case);

  // The files of the store; nullptr where there is none or it cannot be made,
  // and then the failure is noted under `path`, the name the store gave.
  std::unique_ptr<io::File> Open(std::uint32_t dir, const std::string& name, io::Mode mode,
                                 const std::string& path);
  bool Remove(std::uint32_t dir, const std::string& name, const std::string& path);
  // Gives the file `from` of `dir` the name `to` by rewriting the name in its
  // entry, one write within a sector, so that a stop leaves it under one name
  // or the other; a file already named `to` (any case) is removed first.
  bool Rename(std::uint32_t dir, const std::string& from, const std::string& to,
              const std::string& path);
  bool Sync();

  // The cluster after `cluster` in the disk's FAT, and what such values mean.
  // Inline, since the check of a volume's chains asks it for every cluster.
  std::uint32_t Next(std::uint32_t cluster) const {
    if (layout_.bits == 16) return EntryOf<16>(fat_.get(), cluster);
    if (layout_.bits == 32) return EntryOf<32>(fat_.get(), cluster);
    return EntryOf<12>(fat_.get(), cluster);
  }
  // The entry of `cluster` in a FAT of `kBits` bits an entry.
  template <int kBits>
  static std::uint32_t EntryOf(const std::uint8_t* fat, std::uint32_t cluster) {
    if constexpr (kBits == 16) return LoadU16(fat + std::size_t{cluster} * 2);
    if constexpr (kBits == 32) return LoadU32(fat + std::size_t{cluster} * 4) & 0x0FFFFFFFu;
    const std::uint32_t pair = LoadU16(fat + std::size_t{cluster} * 3 / 2);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
  }
  bool IsEnd(std::uint32_t value) const { return value >= end_mark_ - 7; }
  bool IsBad(std::uint32_t value) const { return value == end_mark_ - 8; }
  // The first cluster of a directory's chain: `dir` itself, or the root's on
  // FAT32; 0 for the fixed root of FAT12 and FAT16.
  std::uint32_t ChainOf(std::uint32_t dir) const;
  bool InRange(std::uint32_t cluster) const {
    return cluster >= 2 && cluster < layout_.clusters + 2;
  }
  // Keeps a cluster that some chain reaches from ever being taken.
  void Reserve(std::uint32_t cluster) {
    if (InRange(cluster)) SetUsed(cluster, true);
  }
  // Gives no cluster to any file from now on: which are in use is not known.
  void KeepClusters() { keep_clusters_ = true; }
  bool KeepsClusters() const { return keep_clusters_; }
  // What a file's Lock reports: the image's own lock is taken when it opens.
  void SetLock(io::LockResult lock) { lock_ = lock; }
  // The clock of the time a changed file's entry is given.
  void SetCalendar(CalendarSource calendar) { calendar_ = calendar; }

  // Used by the files.
  std::uint64_t ClusterAt(std::uint32_t cluster) const;
  // The image as the volume reaches it: within its partition, and writing
  // nothing once a read failed.
  io::File& image() { return *image_; }
  // Reads all bytes at `at` of the image; a failure is the volume's (see
  // Unread), its context `what` "cannot be read".
  io::Status Read(std::uint64_t at, std::uint8_t* buffer, std::size_t size, const std::string& what);
  std::optional<std::uint32_t> Take(std::uint32_t after);
  bool Commit(Node& node);
  // Removes the entry of a file this run created and could not fill, and
  // gives back the clusters it took: a stop on a full volume leaves no empty
  // file behind.
  bool Discard(Node& node);

 private:
  struct Slots;
  Slots ReadSlots(std::uint32_t dir);
  std::optional<std::uint64_t> FreeSlot(std::uint32_t dir);
  bool Clean(const Slots& slots, std::size_t index);
  bool Grow(std::vector<std::uint32_t>& chain);
  std::shared_ptr<Node> NodeFor(const Entry& entry);
  std::optional<Entry> Create(std::uint32_t dir, const std::string& name);
  bool Empty(Node& node);
  bool Free(const std::vector<std::uint32_t>& chain);
  bool WriteEntries(const std::vector<std::uint32_t>& clusters, std::uint32_t last);
  void SetEntry(std::uint32_t cluster, std::uint32_t value);
  std::uint64_t EntryByte(std::uint32_t cluster) const;
  std::uint32_t EndMark() const { return end_mark_; }
  void Count() {
    if (used_.empty()) CountUsed();
  }
  void CountUsed();
  bool Used(std::uint32_t cluster) {
    Count();
    return (used_[cluster / 64] >> (cluster % 64) & 1) != 0;
  }
  void SetUsed(std::uint32_t cluster, bool used) {
    Count();
    const std::uint64_t bit = std::uint64_t{1} << (cluster % 64);
    used_[cluster / 64] = used ? used_[cluster / 64] | bit : used_[cluster / 64] & ~bit;
  }
  bool StoreFat(std::uint64_t from, std::uint64_t to);
  bool StoreFreeCount();
  // The clusters of a chain from `first`, each once: it ends where the FAT
  // ends it, where it leaves the volume or where it comes back to a cluster
  // it holds already; never longer than the volume's count of clusters.
  std::vector<std::uint32_t> Chain(std::uint32_t first) const;
  template <int kBits>
  void MarkUsed();

  // The checks of one read-only volume open and close its files on threads
  // of their own; every call that reaches the volume's own state holds it.
  mutable std::recursive_mutex mutex_;
  class Guarded;
  std::shared_ptr<Guarded> guard_;
  std::shared_ptr<io::File> image_;  // the guard
  std::uint64_t start_;
  Layout layout_;
  std::unique_ptr<std::uint8_t[]> fat_;  // the first FAT as the disk has it
  std::size_t fat_size_ = 0;
  std::uint32_t end_mark_;            // the FAT's value for the end of a chain
  std::vector<std::uint64_t> used_;   // a bit by cluster: in use or taken; empty until counted
  std::uint32_t free_ = 0;            // clusters the disk's FAT marks free, once counted
  std::uint32_t hint_ = 2;            // where the search for a free cluster starts
  io::LockResult lock_ = io::LockResult::kUnsupported;
  CalendarSource calendar_ = nullptr;
  bool keep_clusters_ = false;
  std::map<std::uint64_t, std::shared_ptr<Node>> nodes_;  // open files by entry
  mutable std::vector<std::uint64_t> seen_;  // a bit by cluster, clear between walks
};

}  // namespace tavorin::fat
