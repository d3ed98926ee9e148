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

// True when the host is open and the store's files are on the volume. Else
// one English line (or a list) on the error stream says why.
bool OpenHost(const Request& request);
// The file whose bytes the image at `path` is: the image's file after
// links, the file behind a loop device; empty for another block device.
std::string BackingPath(const std::string& path);
// The line for a read of the image that failed during the run but stopped
// nothing, as a look at a name (which tells no failure) can; empty where
// every read succeeded. Such a run has not done what it says.
std::string UnreadLine();

// False when the host's volume may give no cluster to a file: a directory
// whose chain is damaged hides which clusters are in use. A command that
// would create or extend a file is then refused at OpenHost.
bool FilesMayGrow();
// Puts back the opener that was in use before OpenHost; files still open on
// the volume keep it until they close.
void CloseHost();

}  // namespace tavorin::image
