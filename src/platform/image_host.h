#pragma once

// A host inside a disk image, worked on in place. Opening the image finds its
// FAT volumes, finds the host's directory on them (or takes the one named),
// checks the chains of the host's files, and puts an opener in front of the
// store through which every path of the store names a file on the volume,
// relative to the host's directory, as a path names a file relative to the
// current directory elsewhere. The image is locked for the run as a whole.

#include <functional>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "platform/file_io.h"

namespace tavorin::image {

struct Request {
  std::string path;         // the image file or block device
  int partition = 0;        // from 1; 0 for any
  std::string directory;    // holding sysdat, from the volume's root; empty to search
  bool named_directory = false;
  bool writable = true;     // false for a command that only reads
  bool grows = true;        // false for a command that creates or extends no file
  // What marks a host: its data directory holding its system file, any case.
  std::string data_directory;
  std::string system_file;
  // The clock of the times a change of a file gives its entry; nullptr for
  // the machine's local time.
  CalendarSource calendar = nullptr;
  // For a writing run: the file the run goes through in place of the
  // image's, given it with the path of the file that backs it (the image's
  // file after links, the file behind a loop device, or empty for another
  // block device); nullptr where the run must not go on, said by the hook.
  std::function<std::unique_ptr<io::File>(std::unique_ptr<io::File> image,
                                          const std::string& backing)>
      through;
  // Called once the image is locked, before anything is read: false where
  // the run must not go on, said by the hook.
  std::function<bool()> before_read;
};

// The opener, over `below`, through which the store's files are on the
// volume: the host is open while it lives. Else nullptr, and one English line
// (or a list) on the error stream says why.
std::unique_ptr<io::Opener> OpenHost(const Request& request, io::Opener& below);
// The file whose bytes the image at `path` is: the image's file after
// links, the file behind a loop device; empty for another block device.
std::string BackingPath(const std::string& path);
// The line for a read of the image that failed during the run but stopped
// nothing, as a look at a name (which tells no failure) can; empty where
// every read succeeded, or where no host of an image is among `files` and
// the openers below it. Such a run has not done what it says.
std::string UnreadLine(io::Opener& files);

// False when the host's volume may give no cluster to a file: a directory
// whose chain is damaged hides which clusters are in use. A command that
// would create or extend a file is then refused at OpenHost. True where no
// host of an image is among `files` and the openers below it.
bool FilesMayGrow(io::Opener& files);

}  // namespace tavorin::image
