#include "platform/fat_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace tavorin::fat {

namespace {

class FatFile final : public io::File {
 public:
  FatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node, io::LockResult lock,
          std::string path)
      : volume_(std::move(volume)), node_(std::move(node)), lock_(lock), path_(std::move(path)) {}
  // A file dropped without Close commits what it can; a failure then has no one to tell.
  ~FatFile() override { static_cast<void>(FatFile::Close()); }

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    const bool open = node_ != nullptr && !node_->removed;
    if (open && offset >= node_->size) return {};
    if (open) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, node_->size - offset));
    const io::Status read = open ? Transfer(offset, buffer, size, false) : io::Status(io::Cause::kBadDescriptor);
    if (read) return {size, false};
    Failed(read.cause);
    return {0, true};
  }

  io::Status WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    if (node_ == nullptr || node_->removed) return Failed(io::Cause::kBadDescriptor);
    const std::uint64_t end = offset + size;
    if (end > 0xFFFFFFFFu) return Failed(io::Cause::kTooLarge);
    if (!Reach(end)) {
      node_->starved = true;
      return Failed(io::Cause::kNoSpace);
    }
    // The bytes a write past the end leaves between are zeros, as elsewhere.
    const io::Status zeroed = offset > node_->size ? Zero(node_->size, offset) : io::Status();
    if (!zeroed) return Failed(zeroed.cause);
    const io::Status written = Transfer(offset, const_cast<std::uint8_t*>(buffer), size, true);
    if (!written) return Failed(written.cause);
    node_->size = std::max<std::uint32_t>(node_->size, static_cast<std::uint32_t>(end));
    node_->changed = true;
    return true;
  }

  // The bytes in place in the image, where the range lies in one run of
  // adjacent clusters and no write through this file has reached any of its
  // clusters. Each run is mapped at its first use and kept
  // until Close, so every span handed out stays valid that long.
  std::span<const std::uint8_t> MappedBytes(std::uint64_t offset, std::size_t size) override {
    if (node_ == nullptr || node_->removed || size == 0 || offset > node_->size ||
        size > node_->size - offset) {
      return {};
    }
    if (runs_.empty()) FindRuns();
    // Another File of the same name emptied it: the runs are other files' now.
    if (node_->emptied != runs_emptied_) return {};
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const std::uint64_t first = offset / cluster;
    const std::uint64_t last = (offset + size - 1) / cluster;
    auto run = RunOf(first);
    if (run == runs_.end() || last >= run->first + run->count || Written(first, last)) return {};
    if (run->region == nullptr && !run->refused) {
      run->region = volume_->image().MapRegion(
          volume_->ClusterAt(node_->clusters[run->first]), run->count * cluster, path_);
      run->refused = run->region == nullptr;
    }
    if (run->region == nullptr) return {};
    return run->region->Bytes().subspan(static_cast<std::size_t>(offset - run->first * cluster), size);
  }

  io::SizeResult Size() override {
    if (node_ == nullptr) {
      Failed(io::Cause::kBadDescriptor);
      return {0, true};
    }
    return {node_->size, false};
  }

  io::Status Sync() override {
    if (node_ == nullptr) return Failed(io::Cause::kBadDescriptor);
    return (volume_->Commit(*node_) && volume_->image().Sync()) || Passed();
  }

  io::LockResult Lock(bool) override { return lock_; }

  io::Status Close() override {
    if (node_ == nullptr) return true;
    const bool unfilled = node_->created && node_->starved && node_->size == 0 && node_->linked == 0;
    bool committed = unfilled ? volume_->Discard(*node_) : volume_->Commit(*node_);
    node_.reset();
    runs_.clear();
    written_.clear();
    return committed || Passed();
  }

 private:
  // Adjacent clusters of the file's chain, by their place in it.
  struct Run {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool refused = false;  // the image could not map it
    std::unique_ptr<io::Region> region;
  };

  // The runs of the clusters that hold the file's bytes as it is now; the
  // clusters a write adds later lie past them, and are never read in place.
  void FindRuns() {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const std::vector<std::uint32_t>& clusters = node_->clusters;
    runs_emptied_ = node_->emptied;
    const auto held = static_cast<std::size_t>(
        std::min<std::uint64_t>(clusters.size(), (node_->size + cluster - 1) / cluster));
    for (std::size_t i = 0; i < held; ++i) {
      if (runs_.empty() || clusters[i] != clusters[i - 1] + 1) runs_.emplace_back().first = i;
      ++runs_.back().count;
    }
  }

  // Keeps the clusters a write reaches from being read in place from now
  // on, whether or not they were read in place before.
  void MarkWritten(std::uint64_t offset, std::uint64_t size) {
    if (size == 0) return;
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const auto last = static_cast<std::size_t>((offset + size - 1) / cluster);
    if (written_.size() <= last) written_.resize(last + 1, false);
    for (auto i = static_cast<std::size_t>(offset / cluster); i <= last; ++i) written_[i] = true;
  }

  bool Written(std::uint64_t first, std::uint64_t last) const {
    for (std::uint64_t i = first; i <= last && i < written_.size(); ++i) {
      if (written_[static_cast<std::size_t>(i)]) return true;
    }
    return false;
  }

  // The run that holds the cluster at `index` of the chain; the end where
  // none does.
  std::vector<Run>::iterator RunOf(std::uint64_t index) {
    auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                                [](std::uint64_t at, const Run& r) { return at < r.first; });
    if (run == runs_.begin()) return runs_.end();
    --run;
    return index < run->first + run->count ? run : runs_.end();
  }

  // Takes clusters until the file's chain holds `end` bytes.
  bool Reach(std::uint64_t end) {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    std::vector<std::uint32_t>& clusters = node_->clusters;
    while (clusters.size() * cluster < end) {
      std::optional<std::uint32_t> taken = volume_->Take(clusters.empty() ? 0 : clusters.back());
      if (!taken) return false;
      clusters.push_back(*taken);
    }
    return true;
  }

  io::Status Zero(std::uint64_t from, std::uint64_t to) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    for (std::uint64_t at = from; at < to;) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), to - at));
      const io::Status written = Transfer(at, const_cast<std::uint8_t*>(kZeros.data()), piece, true);
      if (!written) return written;
      at += piece;
    }
    return io::Status();
  }

  // Moves bytes between the buffer and the file's clusters, each run of
  // adjacent clusters with one call. A file whose chain holds fewer clusters
  // than its bytes need has no bytes there to move.
  io::Status Transfer(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, bool write) {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const std::vector<std::uint32_t>& clusters = node_->clusters;
    for (std::size_t done = 0; done < size;) {
      const std::uint64_t at = offset + done;
      std::size_t index = static_cast<std::size_t>(at / cluster);
      if (index >= clusters.size()) return io::Status(io::Cause::kIo);
      std::size_t last = index;
      const std::uint64_t reach = offset + size;
      while ((last + 1) * cluster < reach && last + 1 < clusters.size() &&
             clusters[last + 1] == clusters[last] + 1) {
        ++last;
      }
      const std::uint64_t run_end = std::min<std::uint64_t>((last + 1) * cluster, reach);
      const auto piece = static_cast<std::size_t>(run_end - at);
      const std::uint64_t where = volume_->ClusterAt(clusters[index]) + at % cluster;
      if (write) MarkWritten(at, piece);
      const io::Status moved = write ? volume_->image().WriteAt(where, buffer + done, piece)
                                     : volume_->Read(where, buffer + done, piece, "the clusters of " + path_);
      if (!moved) return moved;
      done += piece;
    }
    return io::Status();
  }

  // Notes the failure under the file's own path, with the system's words
  // where the image's last failure gave them; false.
  bool Failed(io::Cause cause) {
    if (volume_->Failed()) return volume_->NoteUnread(path_);
    const io::Failure& last = io::LastFailure();
    io::NoteFailure(path_, cause, last.cause == cause ? last.system : std::string());
    return false;
  }
  // Notes the image's last failure, which this file's call met, under the
  // file's own path; false. A call that failed noting no cause met the disk's.
  bool Passed() {
    if (volume_->Failed()) return volume_->NoteUnread(path_);
    io::Failure failure = io::LastFailure();
    failure.path = path_;
    if (failure.cause == io::Cause::kNone) failure.cause = io::Cause::kIo;
    io::NoteFailure(std::move(failure));
    return false;
  }

  std::shared_ptr<Volume> volume_;
  std::shared_ptr<Node> node_;
  io::LockResult lock_;
  std::string path_;
  std::vector<Run> runs_;      // found at the first look in place
  std::vector<bool> written_;  // by the cluster's place in the chain
  std::uint32_t runs_emptied_ = 0;  // the node's count when the runs were found
};

}  // namespace

std::unique_ptr<io::File> OpenFatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node,
                                      io::LockResult lock, std::string path) {
  return std::make_unique<FatFile>(std::move(volume), std::move(node), lock, std::move(path));
}

}  // namespace tavorin::fat
