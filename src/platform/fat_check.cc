/*
 * Walks a FAT volume's directories breadth first from the root and claims the clusters of each
 * entry's chain for that entry's path, which exposes loops, shared clusters and chains that stop
 * too early. CheckChains keeps the queue; Walk::Follow claims a directory's chain before its
 * entries are read, and EntriesIn replaces the volume's listing where that chain proved unsound.
 * Walk::Note sorts the findings into the two slots of the result. The walk also acts on the Volume
 * itself, reserving free clusters that a chain runs into.
 */
#include "platform/fat_check.h"

#include <deque>
#include <memory>
#include <vector>

namespace tavorin::fat {

namespace {

constexpr std::size_t kMostDirectories = 65536;

// What a path's chain claimed, and whether it ends as a chain should.
struct Followed {
  // Stays true for a root that has no chain to follow, so that root is read through the volume's
  // listing.
  bool sound = true;
  std::vector<std::uint32_t> clusters;  // of a directory only, in chain order
};

struct Walk {
  Volume& volume;
  std::vector<std::uint32_t> owner;  // by cluster: a path's number, from 1; 0 for none
  std::vector<std::string> paths{""};
  std::vector<bool> ours{false};
  std::vector<bool> directories{false};
  Chains found;

  // Keeps the first finding of each slot. Damage to a file that is not ours is dropped here, as it
  // hides no other entries.
  void Note(std::size_t path, const std::string& what) {
    std::optional<Fault>& slot = ours[path] ? found.fault : found.unknown;
    if (!slot && (ours[path] || directories[path])) slot = Fault{paths[path], what};
  }

  // Follows one chain, claiming its clusters for the path.
  Followed Follow(std::size_t path, std::uint32_t first, std::uint64_t size) {
    const bool directory = directories[path];
    const std::uint64_t cluster_size = volume.layout().cluster_size;
    std::uint64_t count = 0;
    std::uint32_t c = first;
    const std::string start = "its cluster chain";
    Followed followed;
    // A directory without clusters holds nothing, and hides nothing.
    if (first == 0 && (directory || size == 0)) {
      // Unsound with no clusters, so the caller never queues this directory.
      followed.sound = !directory;
      return followed;
    }
    followed.sound = false;
    while (true) {
      // Must come before owner is indexed, as a damaged FAT can give any number.
      if (!volume.InRange(c)) {
        Note(path, start + " points outside the volume (cluster " + std::to_string(c) + ")");
        return followed;
      }
      if (owner[c] == path) {
        Note(path, start + " loops back to cluster " + std::to_string(c));
        return followed;
      }
      if (owner[c] != 0) {
        // Both paths are told because either may be ours: if a data file claimed cluster 40 first
        // and a stranger reaches it later, only the second Note records the fault. The rest of the
        // chain was already followed for the other path.
        const std::uint32_t other = owner[c];
        const std::string shared = "cluster " + std::to_string(c);
        Note(path, "it shares " + shared + " with " + paths[other]);
        Note(other, "it shares " + shared + " with " + paths[path]);
        return followed;
      }
      owner[c] = static_cast<std::uint32_t>(path);
      if (directory) followed.clusters.push_back(c);
      ++count;
      const std::uint32_t next = volume.Next(c);
      if (next == 0) {
        // The volume counts every other cluster of a chain in use already,
        // by its entry in the FAT.
        volume.Reserve(c);
        Note(path, start + " runs into free cluster " + std::to_string(c));
        return followed;
      }
      // The mark is the entry of c itself, so c is the bad cluster; it is already claimed.
      if (volume.IsBad(next)) {
        Note(path, start + " runs into bad cluster " + std::to_string(c));
        return followed;
      }
      if (volume.IsEnd(next)) break;
      c = next;
    }
    // With clusters of 1024 bytes, a size of 3000 needs three: two hold 2048 and are a fault,
    // three hold 3072 and pass. Spare clusters are no fault. Directories are exempt, as FAT
    // records their size as 0.
    if (!directory && count * cluster_size < size) {
      Note(path, start + " holds " + std::to_string(count) + " clusters (" +
                     std::to_string(count * cluster_size) + " bytes), fewer than its size of " +
                     std::to_string(size) + " bytes needs");
      return followed;
    }
    followed.sound = true;
    return followed;
  }

  // The three vectors grow together, and the index returned is the number written to owner. Slot 0
  // is filled from the start, so no real path gets the number that means unclaimed.
  std::size_t AddPath(const std::string& path, bool is_ours, bool directory) {
    paths.push_back(path);
    ours.push_back(is_ours);
    directories.push_back(directory);
    return paths.size() - 1;
  }

  // The live entries in the clusters a damaged directory's chain still
  // holds, which the volume's listing, following the whole chain, cannot
  // give; false when one of them cannot be read.
  bool EntriesIn(const std::vector<std::uint32_t>& clusters, std::vector<Entry>& entries) {
    const std::size_t size = volume.layout().cluster_size;
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const int bits = volume.layout().bits;
    for (std::uint32_t cluster : clusters) {
      const std::uint64_t at = volume.ClusterAt(cluster);
      if (!ReadWhole(volume.image(), at, bytes.get(), size)) return false;
      for (std::size_t i = 0; i + kEntrySize <= size; i += kEntrySize) {
        const std::uint8_t* e = bytes.get() + i;
        // Nothing after the end mark is an entry, so the remaining clusters are not read either.
        if (e[0] == dirent::kEnd) return true;
        if (!LiveEntry(e)) continue;
        Entry& entry = entries.emplace_back();
        entry.name = EntryName(e);
        entry.directory = (e[dirent::kAttributes] & dirent::kDirectory) != 0;
        entry.first = FirstCluster(e, bits);
        entry.size = LoadU32(e + dirent::kSize);
        entry.at = at + i;
      }
    }
    return true;
  }
};

bool OnRoute(const std::vector<std::uint32_t>& route, std::uint32_t dir) {
  for (std::uint32_t c : route) {
    if (c == dir) return true;
  }
  return false;
}

}  // namespace

Chains CheckChains(Volume& volume, std::uint32_t data, const std::vector<std::uint32_t>& route) {
  // Cluster numbers start at 2, so the highest is clusters + 1 and the table needs two extra
  // places.
  Walk walk{volume, std::vector<std::uint32_t>(volume.layout().clusters + 2, 0), {""}, {false},
            {false}, {}};
  struct Pending {
    std::uint32_t dir;
    std::size_t path;
    Followed chain;
  };
  std::deque<Pending> pending;
  // The root of FAT32 is a chain like any directory's; the host's path
  // starts there.
  const std::size_t root = walk.AddPath("/", true, true);
  pending.push_back({0, root, {}});
  if (volume.ChainOf(0) != 0) pending.back().chain = walk.Follow(root, volume.ChainOf(0), 0);
  for (std::size_t visited = 0; !pending.empty() && visited < kMostDirectories; ++visited) {
    const Pending at = std::move(pending.front());
    pending.pop_front();
    std::vector<Entry> entries;
    if (at.chain.sound) {
      Listing listing = volume.List(at.dir);
      if (!listing) walk.Note(at.path, "its clusters cannot be read: " + io::CauseText(listing.failed));
      entries = std::move(listing.entries);
    } else if (!walk.EntriesIn(at.chain.clusters, entries)) {
      walk.Note(at.path, "its clusters cannot be read: " + io::LastFailure().Text());
    }
    // A copy, since AddPath may move the strings in paths. It is empty for the root, giving "/BBS"
    // and not "//BBS".
    const std::string prefix = at.path == root ? "" : walk.paths[at.path];
    for (const Entry& entry : entries) {
      // Directories are matched by first cluster, not by name. What lies in a subdirectory of the
      // data directory is not ours, though the subdirectory is.
      const bool ours = at.dir == data ||
                        (entry.directory && (entry.first == data || OnRoute(route, entry.first)));
      const std::size_t number = walk.AddPath(prefix + "/" + entry.name, ours, entry.directory);
      Followed chain = walk.Follow(number, entry.first, entry.size);
      // A directory whose first cluster is already claimed comes back without clusters and is not
      // queued, so entries that point back up the tree cannot keep the walk going forever.
      if (entry.directory && !chain.clusters.empty()) {
        pending.push_back({entry.first, number, std::move(chain)});
      }
    }
  }
  // One note for the first directory left over is enough to show that clusters in use remain
  // unknown.
  if (!pending.empty()) {
    walk.Note(pending.front().path, "it lies beyond the " + std::to_string(kMostDirectories) +
                                        " directories the check reads");
  }
  return walk.found;
}

}  // namespace tavorin::fat
