#include "platform/fat_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace tavorin::fat {

namespace {

class FatFile final : public io::File {
 public:
  FatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node, io::LockResult lock,
          std::string path)
      : volume_(std::move(volume)), node_(std::move(node)), lock_(lock), path_(std::move(path)) {}
  ~FatFile() override { FatFile::Close(); }

  io::ReadResult ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    const bool open = node_ != nullptr && !node_->removed;
    if (open && offset >= node_->size) return {};
    if (open) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, node_->size - offset));
    if (open && Transfer(offset, buffer, size, false)) return {size, false};
    Failed(open ? io::LastFailure().cause : "Bad file descriptor");
    return {0, true};
  }

  bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) override {
    if (node_ == nullptr || node_->removed) return Failed("Bad file descriptor");
    const std::uint64_t end = offset + size;
    if (end > 0xFFFFFFFFu) return Failed("File too large");
    if (!Reach(end)) return Failed("No space left on device");
    // The bytes a write past the end leaves between are zeros, as elsewhere.
    if ((offset > node_->size && !Zero(node_->size, offset)) ||
        !Transfer(offset, const_cast<std::uint8_t*>(buffer), size, true)) {
      return Failed(io::LastFailure().cause);
    }
    node_->size = std::max<std::uint32_t>(node_->size, static_cast<std::uint32_t>(end));
    node_->changed = true;
    return true;
  }

  std::uint64_t Size() override { return node_ == nullptr ? 0 : node_->size; }

  bool Sync() override {
    if (node_ == nullptr) return Failed("Bad file descriptor");
    return (volume_->Commit(*node_) && volume_->image().Sync()) || Failed(io::LastFailure().cause);
  }

  io::LockResult Lock(bool) override { return lock_; }

  bool Close() override {
    if (node_ == nullptr) return true;
    bool committed = volume_->Commit(*node_);
    node_.reset();
    return committed || Failed(io::LastFailure().cause);
  }

 private:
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

  bool Zero(std::uint64_t from, std::uint64_t to) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    for (std::uint64_t at = from; at < to;) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), to - at));
      if (!Transfer(at, const_cast<std::uint8_t*>(kZeros.data()), piece, true)) return false;
      at += piece;
    }
    return true;
  }

  // Moves bytes between the buffer and the file's clusters, each run of
  // adjacent clusters with one call.
  bool Transfer(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, bool write) {
    const std::uint64_t cluster = volume_->layout().cluster_size;
    const std::vector<std::uint32_t>& clusters = node_->clusters;
    for (std::size_t done = 0; done < size;) {
      const std::uint64_t at = offset + done;
      std::size_t index = static_cast<std::size_t>(at / cluster);
      std::size_t last = index;
      const std::uint64_t reach = offset + size;
      while ((last + 1) * cluster < reach && last + 1 < clusters.size() &&
             clusters[last + 1] == clusters[last] + 1) {
        ++last;
      }
      const std::uint64_t run_end = std::min<std::uint64_t>((last + 1) * cluster, reach);
      const auto piece = static_cast<std::size_t>(run_end - at);
      const std::uint64_t where = volume_->ClusterAt(clusters[index]) + at % cluster;
      bool moved = write ? volume_->image().WriteAt(where, buffer + done, piece)
                         : ReadWhole(volume_->image(), where, buffer + done, piece);
      if (!moved) return false;
      done += piece;
    }
    return true;
  }

  // Notes the failure under the file's own path; false.
  bool Failed(const std::string& cause) {
    io::NoteFailure(path_, cause);
    return false;
  }

  std::shared_ptr<Volume> volume_;
  std::shared_ptr<Node> node_;
  io::LockResult lock_;
  std::string path_;
};

}  // namespace

std::unique_ptr<io::File> OpenFatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node,
                                      io::LockResult lock, std::string path) {
  return std::make_unique<FatFile>(std::move(volume), std::move(node), lock, std::move(path));
}

}  // namespace tavorin::fat
