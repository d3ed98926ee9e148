#pragma once

// Whole pages kept in one temporary file outside the host, a slot a page,
// for a check whose kept differences outgrow their bound in memory. The file
// is made at the first page put in it; on POSIX systems its name is removed
// at once, so the open descriptor alone keeps the bytes and nothing is left
// behind, even when the program is killed. Slots of dropped pages are used
// again. A file that could not be made or written is given up: every later
// put fails, and the caller keeps its pages otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace tavorin::overlay {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile() { Remove(); }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // True while pages can go to the file: it is open, or may still be made.
  bool Usable();
  // True once the file could not be made or written.
  bool failed() const { return failed_; }
  // The slot that now holds the page of `page_size` bytes; none where the file
  // cannot take it, and then it is given up.
  std::optional<std::uint32_t> Put(const std::uint8_t* page, std::size_t page_size);
  void Free(std::uint32_t slot) { free_slots_.push_back(slot); }
  // Bytes [within, within + size) of the page in `slot`.
  io::ReadResult Read(std::uint32_t slot, std::size_t page_size, std::size_t within,
                      std::uint8_t* buffer, std::size_t size);
  // Forgets every slot; the file stays for the next pages, which take its
  // slots from the first: rewriting pages the system already holds costs
  // less than growing a new file.
  void Forget();
  // Closes the file and removes it where it still has a name.
  void Remove();

 private:
  bool Open();
  std::uint32_t TakeSlot();

  std::unique_ptr<io::File> file_;
  std::string path_;  // while the file still has a name
  bool failed_ = false;
  std::uint32_t taken_ = 0;  // slots handed out since the last Forget
  std::vector<std::uint32_t> free_slots_;
};

}  // namespace tavorin::overlay
