#pragma once

// An opener made of plain functions, for a test that changes one or two of
// the platform's calls: the looks at names are the platform's; a rename the
// test names none for copies through its open and removes, and a lock file
// it names none for is the system file opened for reading.

#include <memory>
#include <string>

#include "platform/file_io.h"

namespace tavorin::test {

class FunctionOpener final : public io::Opener {
 public:
  using OpenCall = std::unique_ptr<io::File> (*)(const std::string& path, io::Mode mode);
  using RemoveCall = bool (*)(const std::string& path);
  using SyncCall = void (*)(const std::string& path);
  using RenameCall = bool (*)(const std::string& from, const std::string& to);
  using LockCall = std::unique_ptr<io::File> (*)(const std::string& path);

  FunctionOpener(OpenCall open, RemoveCall remove, SyncCall sync, RenameCall rename = nullptr,
                 LockCall open_lock = nullptr)
      : open_(open), remove_(remove), sync_(sync), rename_(rename), open_lock_(open_lock) {}

  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override {
    return open_(path, mode);
  }
  bool Remove(const std::string& path) override { return remove_(path); }
  void SyncDirectory(const std::string& path) override { sync_(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return rename_ != nullptr ? rename_(from, to) : io::Opener::Rename(from, to);
  }
  std::unique_ptr<io::File> OpenLock(const std::string& path) override {
    return open_lock_ != nullptr ? open_lock_(path) : io::Opener::OpenLock(path);
  }

 private:
  OpenCall open_;
  RemoveCall remove_;
  SyncCall sync_;
  RenameCall rename_;
  LockCall open_lock_;
};

// The platform's own removal and sync, for an opener that changes only opens.
inline bool RemovePlatform(const std::string& path) { return io::PlatformOpener().Remove(path); }
inline void SyncPlatform(const std::string& path) { io::PlatformOpener().SyncDirectory(path); }

}  // namespace tavorin::test
