#pragma once

// A file on a FAT volume as the store sees it: positioned reads and writes on
// its chain of clusters. A write past the end takes clusters from the volume
// and zeros the bytes it passes over; the new clusters and size reach the
// disk's FAT and entry when the file is synced or closed.

#include <memory>
#include <string>

#include "platform/fat_volume.h"
#include "platform/file_io.h"

namespace tavorin::fat {

// `path` is the store's name of the file, under which failures are noted.
std::unique_ptr<io::File> OpenFatFile(std::shared_ptr<Volume> volume, std::shared_ptr<Node> node,
                                      io::LockResult lock, std::string path);

}  // namespace tavorin::fat
