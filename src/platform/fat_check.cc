/*
 * Walks the directory tree breadth first from the root and follows the cluster chain of each entry
 * it lists, claiming clusters under that entry's path number. CheckChains keeps the queue of
 * directories, while Walk holds what the chains share: the owner table, the path names and the
 * first fault noted. A fault does not end the walk, because the chains that follow still have
 * clusters to claim and, where a chain ends in a free one, to reserve.
 */
#include "platform/fat_check.h"

#include <deque>
#include <vector>

namespace tavorin::fat {

namespace {

constexpr std::size_t kMostDirectories = 65536;

struct Walk {
  Volume& volume;
  std::uint32_t data;
  const std::vector<std::uint32_t>& route;
  std::vector<std::uint32_t> owner;  // by cluster: a path's number, from 1; 0 for none
  // Slot 0 is a placeholder, so that 0 in `owner` can mean unclaimed. `paths` and `ours` grow
  // together in AddPath and share one index.
  std::vector<std::string> paths{""};
  std::vector<bool> ours{false};
  std::optional<Fault> fault;

  void Note(std::size_t path, const std::string& what) {
    if (!fault && ours[path]) fault = Fault{paths[path], what};
  }

  // Follows one chain, claiming its clusters for the path; false when the
  // chain is damaged.
  bool Follow(std::size_t path, std::uint32_t first, std::uint64_t size, bool directory) {
    const std::uint64_t cluster_size = volume.layout().cluster_size;
    std::uint64_t count = 0;
    std::uint32_t c = first;
    const std::string start = "its cluster chain";
    if (first == 0 && (directory || size == 0)) return !directory;
    while (true) {
      if (!volume.InRange(c)) {
        Note(path, start + " points outside the volume (cluster " + std::to_string(c) + ")");
        return false;
      }
      // Tested before the general owner test, which would report a loop as a file sharing a
      // cluster with itself. As each pass claims an unowned cluster or returns, even a looping
      // chain ends.
      if (owner[c] == path) {
        Note(path, start + " loops back to cluster " + std::to_string(c));
        return false;
      }
      if (owner[c] != 0) {
        const std::uint32_t other = owner[c];
        const std::string shared = "cluster " + std::to_string(c);
        // Either side may be the host's, so both are offered; Note drops the one that is not ours,
        // and the second if the first was kept.
        Note(path, "it shares " + shared + " with " + paths[other]);
        Note(other, "it shares " + shared + " with " + paths[path]);
        return false;
      }
      owner[c] = static_cast<std::uint32_t>(path);
      ++count;
      const std::uint32_t next = volume.Next(c);
      if (next == 0) {
        // The volume counts every other cluster of a chain in use already,
        // by its entry in the FAT.
        volume.Reserve(c);
        Note(path, start + " runs into free cluster " + std::to_string(c));
        return false;
      }
      if (volume.IsBad(next)) {
        Note(path, start + " runs into bad cluster " + std::to_string(c));
        return false;
      }
      if (volume.IsEnd(next)) break;
      c = next;
    }
    // With 2048-byte clusters, 3 clusters hold 6144 bytes: a size of 7000 is a fault, one of 5000
    // is not, as spare clusters do no harm.
    if (!directory && count * cluster_size < size) {
      Note(path, start + " holds " + std::to_string(count) + " clusters (" +
                     std::to_string(count * cluster_size) + " bytes), fewer than its size of " +
                     std::to_string(size) + " bytes needs");
      return false;
    }
    return true;
  }

  std::size_t AddPath(const std::string& path, bool is_ours) {
    paths.push_back(path);
    ours.push_back(is_ours);
    return paths.size() - 1;
  }
};

bool OnRoute(const std::vector<std::uint32_t>& route, std::uint32_t dir) {
  for (std::uint32_t c : route) {
    if (c == dir) return true;
  }
  return false;
}

}  // namespace

std::optional<Fault> CheckChains(Volume& volume, std::uint32_t data,
                                 const std::vector<std::uint32_t>& route) {
  Walk walk{volume, data, route, std::vector<std::uint32_t>(volume.layout().clusters + 2, 0), {""}, {false}, std::nullopt};
  struct Pending {
    std::uint32_t dir;
    std::string path;
  };
  std::deque<Pending> pending{{0, ""}};
  // The root of FAT32 is a chain like any directory's.
  if (volume.ChainOf(0) != 0) {
    walk.Follow(walk.AddPath("/", false), volume.ChainOf(0), 0, true);
  }
  for (std::size_t visited = 0; !pending.empty() && visited < kMostDirectories; ++visited) {
    const Pending at = pending.front();
    pending.pop_front();
    for (const Entry& entry : volume.List(at.dir)) {
      const std::string path = at.path + "/" + entry.name;
      const bool ours = at.dir == data || (entry.directory && (entry.first == data || OnRoute(route, entry.first)));
      const std::size_t number = walk.AddPath(path, ours);
      bool sound = walk.Follow(number, entry.first, entry.size, entry.directory);
      // A directory reached a second time finds its first cluster owned and is not queued again,
      // so directories that contain each other cannot keep the walk going.
      if (entry.directory && sound) pending.push_back({entry.first, path});
    }
  }
  return walk.fault;
}

}  // namespace tavorin::fat
