/*
 * Keeps pages in a temporary file, each in a numbered slot that Put returns and Read needs back.
 * The file is created at the first Usable or Put. A slot's place is its number times the page
 * size, so every call between two Forgets must pass the same size: slot 3 of 4096-byte pages
 * starts at byte 12288.
 */
#include "store/spill_file.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace tavorin::overlay {

bool SpillFile::Usable() { return Open(); }

bool SpillFile::Open() {
  if (file_ != nullptr) return true;
  // A creation that failed is not tried again until Remove clears the mark.
  if (failed_) return false;
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && !error && file_ == nullptr; ++attempt) {
    const std::string name = "tavorin-check-" + std::to_string(random()) + std::to_string(random());
    path_ = (dir / name).string();
    file_ = io::PlatformOpener().Open(path_, io::Mode::kCreateNew);
  }
  if (file_ == nullptr) {
    // Cleared so that Remove cannot delete a file under a name this object failed to create.
    path_.clear();
    failed_ = true;
    return false;
  }
#if !defined(_WIN32)
  // A name that cannot be removed is removed at the end of the run instead.
  if (io::PlatformOpener().Remove(path_)) path_.clear();
#endif
  return true;
}

std::uint32_t SpillFile::TakeSlot() {
  if (free_slots_.empty()) return taken_++;
  const std::uint32_t slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

std::optional<std::uint32_t> SpillFile::Put(const std::uint8_t* page, std::size_t page_size) {
  if (!Open()) return std::nullopt;
  const std::uint32_t slot = TakeSlot();
  if (file_->WriteAt(std::uint64_t{slot} * page_size, page, page_size)) return slot;
  // The slot holds no whole page, so it goes back for reuse.
  free_slots_.push_back(slot);
  failed_ = true;
  return std::nullopt;
}

io::ReadResult SpillFile::Read(std::uint32_t slot, std::size_t page_size, std::size_t within,
                               std::uint8_t* buffer, std::size_t size) {
  if (file_ == nullptr) {
    io::NoteFailure(path_, io::Cause::kBadDescriptor);
    return {0, true};
  }
  return file_->ReadAt(std::uint64_t{slot} * page_size + within, buffer, size);
}

// Slot numbers start at 0 again while the file stays open, so later Puts overwrite the old pages.
void SpillFile::Forget() {
  taken_ = 0;
  free_slots_.clear();
}

// The file is given up: nothing of it is kept, so its close tells nothing.
void SpillFile::Remove() {
  if (file_ != nullptr) static_cast<void>(file_->Close());
  file_.reset();
  // Runs after the close; an empty path means no name is left to remove.
  if (!path_.empty()) static_cast<void>(io::PlatformOpener().Remove(path_));
  path_.clear();
  Forget();
  failed_ = false;
}

}  // namespace tavorin::overlay
