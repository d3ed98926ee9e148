#include "platform/image_host.h"

#include <filesystem>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/block_device.h"
#include "platform/disk_image.h"
#include "platform/fat_check.h"
#include "platform/fat_volume.h"
#include "platform/file_io.h"

namespace tavorin::image {

namespace {

// How far below a volume's root the search looks for the host, and how many
// directories it reads at most.
constexpr int kSearchDepth = 4;
constexpr std::size_t kMostSearched = 4096;
// All ones, because 0 is taken: directory number 0 stands for a volume's root throughout.
constexpr std::uint32_t kNoDirectory = 0xFFFFFFFFu;


// A directory on a volume that may hold the host.
struct Place {
  int partition = 0;
  std::shared_ptr<fat::Volume> volume;
  std::uint32_t dir = 0;
  std::string path;                    // from the root, "/BBS"
  std::vector<std::uint32_t> route{};            // directories from the root to it
  std::vector<std::string> route_paths{};        // their paths
  std::uint32_t data = kNoDirectory;             // its data directory, where it has one
  std::string data_path{};
};

void Say(const std::string& line) { std::fprintf(stderr, "tavorin: %s\n", line.c_str()); }

// The root already is a slash, so it is dropped before joining: "/" and "BBS" give "/BBS", while
// "/BBS" and "DATA" give "/BBS/DATA".
std::string Joined(const std::string& path, const std::string& name) {
  return (path == "/" ? "" : path) + "/" + name;
}

// The one way a path of the host leads to a directory, one entry a step, in
// any case: the search, the chain check and the store's files all take it.
// Two entries that FAT takes for one name are refused on the host's path
// before anything is read through it (see Clash), so no step has a choice.
std::optional<fat::Entry> Step(fat::Volume& volume, std::uint32_t dir, const std::string& name) {
  if (name == "..") return std::nullopt;
  std::optional<fat::Entry> entry = volume.Find(dir, name, true);
  if (!entry || !entry->directory || !volume.InRange(entry->first)) return std::nullopt;
  return entry;
}

// The directory a path names from `dir`, either slash; each step's entry to
// `visit`.
template <typename Visit>
std::optional<std::uint32_t> Resolve(fat::Volume& volume, std::uint32_t dir,
                                     const std::string& path, Visit visit) {
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t to = path.find_first_of("/\\", from);
    if (to == std::string::npos) to = path.size();
    const std::string part = path.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    std::optional<fat::Entry> entry = Step(volume, dir, part);
    if (!entry) return std::nullopt;
    visit(*entry);
    dir = entry->first;
  }
  return dir;
}

std::optional<std::uint32_t> Resolve(fat::Volume& volume, std::uint32_t dir, const std::string& path) {
  return Resolve(volume, dir, path, [](const fat::Entry&) {});
}

// The data directory of the place when it holds the system file.
void FindData(fat::Volume& volume, Place& place, const Request& request) {
  std::optional<fat::Entry> data = Step(volume, place.dir, request.data_directory);
  if (!data) return;
  std::optional<fat::Entry> system = volume.Find(data->first, request.system_file, true);
  if (!system || system->directory) return;
  place.data = data->first;
  place.data_path = Joined(place.path, data->name);
}

// The places, breadth first, that hold a host.
void Search(const std::shared_ptr<fat::Volume>& shared, int partition, const Request& request,
            std::vector<Place>& found) {
  fat::Volume& volume = *shared;
  std::deque<std::pair<Place, int>> pending{{Place{partition, shared, 0, "/"}, 0}};
  for (std::size_t read = 0; !pending.empty() && read < kMostSearched && !volume.Failed(); ++read) {
    auto [place, depth] = pending.front();
    pending.pop_front();
    FindData(volume, place, request);
    if (place.data != kNoDirectory) found.push_back(place);
    if (depth == kSearchDepth) continue;
    for (const fat::Entry& entry : volume.List(place.dir)) {
      if (!entry.directory || !volume.InRange(entry.first)) continue;
      Place below{partition, shared, entry.first, Joined(place.path, entry.name), place.route,
                  place.route_paths};
      below.route.push_back(entry.first);
      below.route_paths.push_back(below.path);
      pending.push_back({below, depth + 1});
    }
  }
}

// The directory the request names.
std::optional<Place> Named(const std::shared_ptr<fat::Volume>& shared, int partition,
                          const Request& request) {
  fat::Volume& volume = *shared;
  Place place{partition, shared, 0, "/"};
  std::optional<std::uint32_t> dir =
      Resolve(volume, 0, request.directory, [&](const fat::Entry& entry) {
        place.path = Joined(place.path, entry.name);
        place.route.push_back(entry.first);
        place.route_paths.push_back(place.path);
      });
  if (!dir) return std::nullopt;
  place.dir = *dir;
  FindData(volume, place, request);
  return place;
}

// Two entries of a directory that FAT takes for one name, "SYSDAT and sysdat".
std::optional<std::string> Clash(fat::Volume& volume, std::uint32_t dir) {
  std::map<std::string, std::string> seen;  // by the name folded
  for (const fat::Entry& entry : volume.List(dir)) {
    auto [first, fresh] = seen.emplace(fat::FoldedName(entry.name), entry.name);
    if (!fresh) return first->second + " and " + entry.name;
  }
  return std::nullopt;
}

// The first clash in a directory of the host's path, from the root to its
// data directory, as the line that refuses the run.
std::optional<std::string> ClashOnPath(const Place& place) {
  std::vector<std::pair<std::uint32_t, std::string>> dirs{{0, "/"}};
  for (std::size_t i = 0; i < place.route.size(); ++i) {
    dirs.emplace_back(place.route[i], place.route_paths[i]);
  }
  dirs.emplace_back(place.data, place.data_path);
  for (const auto& [dir, path] : dirs) {
    if (std::optional<std::string> names = Clash(*place.volume, dir)) {
      return path + ": " + *names + " are two entries of one name on FAT, and either could be "
             "taken for the other; nothing was written";
    }
  }
  return std::nullopt;
}

// --- The opener -----------------------------------------------------------------

// The directory of a path's last part, and that part.
struct Target {
  // Empty when the parent directory is not found. The last part itself is not looked up here,
  // since a file about to be created has no entry yet.
  std::optional<std::uint32_t> dir;
  std::string name;
};

// The image's volumes, and the opener through which every path of the store
// names a file on the host's volume. It owns what it mounted.
class Mounted final : public io::Opener {
 public:
  explicit Mounted(io::Opener& below) : below(&below) {}

  std::unique_ptr<io::File> Open(const std::string& path, io::Mode mode) override {
    Target target = TargetOf(path);
    if (!target.dir) {
      NoteMissing(path);
      return nullptr;
    }
    return volume->Open(*target.dir, target.name, mode, path);
  }

  bool Remove(const std::string& path) override {
    Target target = TargetOf(path);
    if (!target.dir) return NoteMissing(path);
    return volume->Remove(*target.dir, target.name, path);
  }

  // Within one directory, as the store renames.
  bool Rename(const std::string& from, const std::string& to) override {
    Target source = TargetOf(from);
    Target target = TargetOf(to);
    if (!source.dir || !target.dir || *source.dir != *target.dir) return NoteMissing(to);
    return volume->Rename(*source.dir, source.name, target.name, to);
  }

  // A directory's sync is advisory; the volume's own failures stop the run at
  // the file's sync or close.
  void SyncDirectory(const std::string&) override { static_cast<void>(volume->Sync()); }

  // What could not be read is never missing: the open that follows fails
  // with the volume's failure.
  io::EntryKind Kind(const std::string& path) override {
    const io::EntryKind absent = volume->Failed() ? io::EntryKind::kOther : io::EntryKind::kMissing;
    Target target = TargetOf(path);
    if (!target.dir) return absent;
    if (target.name.empty() || target.name == ".") return io::EntryKind::kDirectory;
    std::optional<fat::Entry> entry = volume->Find(*target.dir, target.name, false);
    if (!entry) return absent;
    return entry->directory ? io::EntryKind::kDirectory : io::EntryKind::kFile;
  }

  std::vector<std::string> List(const std::string& path) override {
    std::vector<std::string> names;
    std::optional<std::uint32_t> dir = Resolve(*volume, host, path);
    if (!dir) return names;
    for (const fat::Entry& entry : volume->List(*dir)) names.push_back(entry.name);
    return names;
  }

  bool NamesOnPlatform() const override { return false; }
  io::Opener* Below() override { return below; }

  io::Opener* below;
  std::shared_ptr<io::File> image;
  std::unique_ptr<io::File> backing;  // the file behind a loop device, held for its lock
  std::vector<std::shared_ptr<fat::Volume>> volumes;
  std::shared_ptr<fat::Volume> volume;
  std::uint32_t host = 0;  // the directory that stands for the current one
  std::string where;       // "host.img: partition 1: ", for a line of the host's volume

 private:
  Target TargetOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string parent = cut == std::string::npos ? "" : path.substr(0, cut);
    Target target;
    target.name = cut == std::string::npos ? path : path.substr(cut + 1);
    target.dir = Resolve(*volume, host, parent);
    return target;
  }

  // A path whose directory is not there, or could not be read.
  bool NoteMissing(const std::string& path) {
    if (volume->Failed()) return volume->NoteUnread(path);
    io::NoteFailure(path, io::Cause::kNotFound);
    return false;
  }
};

// --- Opening ----------------------------------------------------------------------

std::string PartitionName(const disk::Disk& disk, int number) {
  return disk.table == disk::Table::kNone ? "the volume" : "partition " + std::to_string(number);
}

// Says what of the image could not be read, and its cause; false.
bool SayUnread(const Request& request, const std::string& where, const io::Failure& unread) {
  Say(request.path + ": " + where + unread.Text());
  return false;
}

// The volumes the request may use; an explanation when there is none. A FAT
// that cannot be read stops the run: a failing disk is no disk without a volume.
bool LoadVolumes(Mounted& mounted, const Request& request, const disk::Disk& disk,
                 std::vector<int>& numbers) {
  std::string missing;
  bool named_seen = false;
  for (const disk::Partition& p : disk.partitions) {
    if (request.partition != 0 && p.number != request.partition) continue;
    named_seen = true;
    if (!p.layout) {
      missing += "; " + PartitionName(disk, p.number) + ": " + p.problem;
      continue;
    }
    auto volume = std::make_shared<fat::Volume>(mounted.image, p.start, *p.layout, p.end);
    if (!volume->Load()) return SayUnread(request, PartitionName(disk, p.number) + ": ", volume->Unread());
    mounted.volumes.push_back(std::move(volume));
    numbers.push_back(p.number);
  }
  if (!mounted.volumes.empty()) return true;
  if (request.partition != 0 && !named_seen) {
    Say(request.path + ": " + disk.Describe() + ", which has no partition " +
        std::to_string(request.partition));
  } else {
    Say(request.path + ": " + disk.Describe() + ", but no FAT volume" + missing);
  }
  return false;
}

// The first volume whose reads failed, said; false. True when none failed.
bool AllRead(const Mounted& mounted, const Request& request, const disk::Disk& disk,
             const std::vector<int>& numbers) {
  for (std::size_t i = 0; i < mounted.volumes.size(); ++i) {
    if (mounted.volumes[i]->Failed()) {
      return SayUnread(request, PartitionName(disk, numbers[i]) + ": ",
                       mounted.volumes[i]->Unread());
    }
  }
  return true;
}

// The disk as read, its container's note said; false, with the line, where
// it could not be read or its container cannot be used.
bool ReadDisk(const Mounted& mounted, const Request& request, disk::Disk& disk) {
  const io::SizeResult size = disk::ImageSize(*mounted.image);
  if (size.failed) {
    io::Failure failure = io::LastFailure();
    failure.context = "its size cannot be read";
    return SayUnread(request, "", failure);
  }
  disk = disk::ReadDisk(*mounted.image, size.bytes);
  if (disk.unread.cause != io::Cause::kNone) return SayUnread(request, "", disk.unread);
  if (!disk.container.problem.empty()) {
    Say(request.path + ": " + disk.container.problem);
    return false;
  }
  if (!disk.container.note.empty()) Say(request.path + ": " + disk.container.note);
  return true;
}

// A volume larger than its partition is written by no command; the check
// reads it within the partition.
bool WithinPartition(const Request& request, const disk::Disk& disk, int number) {
  for (const disk::Partition& p : disk.partitions) {
    if (p.number != number || p.overrun.empty()) continue;
    const std::string line = request.path + ": " + PartitionName(disk, number) + ": " + p.overrun;
    if (request.writable) {
      Say(line + ", which it runs past; nothing was written");
      return false;
    }
    Say(line + ", which it runs past; only the partition is read");
  }
  return true;
}

std::vector<Place> Places(const Mounted& mounted, const Request& request,
                          const std::vector<int>& numbers) {
  std::vector<Place> found;
  for (std::size_t i = 0; i < mounted.volumes.size(); ++i) {
    const std::shared_ptr<fat::Volume>& volume = mounted.volumes[i];
    if (!request.named_directory) {
      Search(volume, numbers[i], request, found);
    } else if (std::optional<Place> place = Named(volume, numbers[i], request)) {
      found.push_back(*place);
    }
  }
  // A named directory on several volumes: those that hold a host count first.
  if (request.named_directory && found.size() > 1) {
    std::vector<Place> hosts;
    for (const Place& place : found) {
      if (place.data != kNoDirectory) hosts.push_back(place);
    }
    if (!hosts.empty()) found = hosts;
  }
  return found;
}

// A single place passes as it is; for a named directory that includes one without a host.
bool OnePlace(const Request& request, const disk::Disk& disk, const std::vector<Place>& found) {
  const std::string host = request.data_directory + "/" + request.system_file;
  if (found.empty()) {
    if (request.named_directory) {
      Say(request.path + ": no directory " + request.directory + " on " +
          (request.partition != 0 ? "partition " + std::to_string(request.partition)
                                  : "its FAT volumes"));
    } else {
      Say(request.path + ": no host found: no directory of " + disk.Describe() +
          " holds " + host + " (searched " + std::to_string(kSearchDepth) +
          " levels below the root of every FAT volume)");
    }
    return false;
  }
  if (found.size() == 1) return true;
  Say(request.path + ": hosts found in " + std::to_string(found.size()) + " places:");
  for (const Place& place : found) {
    std::fprintf(stderr, "  %s: %s\n", PartitionName(disk, place.partition).c_str(),
                 place.path.c_str());
  }
  Say("choose one with --partition N and/or -C DIR");
  return false;
}

// The lock of the image and, for a loop device, of the file behind it, which
// another run may name instead: busy when either is held. None when a writing
// run must not go on: the system has the device or a partition of it mounted,
// or the file behind it cannot be opened to lock it.
std::optional<io::LockResult> LockImage(Mounted& mounted, const Request& request) {
  io::LockResult lock = mounted.image->Lock(request.writable);
  if (mounted.below != &io::PlatformOpener()) return lock;
  const std::optional<io::DeviceNumber> device = io::BlockDeviceOf(request.path);
  if (!device) return lock;
  if (std::optional<io::Mount> mount = io::MountedPart(*device); mount && request.writable) {
    Say(request.path + ": " + (mount->device == *device ? "it" : "its partition " + mount->device.Text()) +
        " is mounted at " + mount->directory + ", where the system writes the volume too; "
        "unmount it first; nothing was written");
    return std::nullopt;
  }
  const std::optional<std::string> backing = io::LoopBackingFile(*device);
  if (!backing) return lock;
  mounted.backing = io::OpenPlatformImage(*backing, io::Mode::kRead);
  if (mounted.backing == nullptr) {
    // A file gone from its directory can be named by no other run.
    if (!request.writable || io::LastFailure().cause == io::Cause::kNotFound) return lock;
    Say(request.path + ": the file behind it, " + *backing + ", cannot be opened to lock it: " +
        io::LastFailure().Text() + "; nothing was written");
    return std::nullopt;
  }
  return mounted.backing->Lock(request.writable) == io::LockResult::kBusy ? io::LockResult::kBusy
                                                                           : lock;
}

// The host's path and the volume's chains, checked before anything is
// written; false when the run must not go on. A read that failed on the way
// leaves every finding in doubt, and is the run's one line.
bool Checked(const Mounted& mounted, const Request& request, const disk::Disk& disk,
             const std::vector<int>& numbers, const Place& place) {
  const std::optional<std::string> clash = ClashOnPath(place);
  const fat::Chains chains = fat::CheckChains(*place.volume, place.data, place.route);
  if (!AllRead(mounted, request, disk, numbers)) return false;
  if (clash) {
    Say(*clash);
    return false;
  }
  if (chains.fault) {
    Say(chains.fault->path + ": " + chains.fault->what + "; nothing was written");
    return false;
  }
  if (!chains.unknown) return true;
  const std::string line = chains.unknown->path + ": " + chains.unknown->what +
                           "; the clusters in use on the volume are not known, so no file may be "
                           "created or grow there";
  if (request.grows) {
    Say(line + "; nothing was written");
    return false;
  }
  Say(line);
  place.volume->KeepClusters();
  return true;
}

// Finds the host on the image's volumes and checks its chains.
bool Mount(Mounted& mounted, const Request& request) {
  const std::optional<io::LockResult> lock = LockImage(mounted, request);
  if (!lock) return false;
  if (*lock != io::LockResult::kBusy && request.before_read && !request.before_read()) return false;
  disk::Disk disk;
  if (!ReadDisk(mounted, request, disk)) return false;
  std::vector<int> numbers;
  if (!LoadVolumes(mounted, request, disk, numbers)) return false;
  const std::vector<Place> found = Places(mounted, request, numbers);
  if (!AllRead(mounted, request, disk, numbers) || !OnePlace(request, disk, found)) return false;
  const Place& place = found.front();
  if (!request.named_directory) {
    Say("the host in " + PartitionName(disk, place.partition) + " at " + place.path);
  }
  if (!WithinPartition(request, disk, place.partition)) return false;
  // Another run holds the image: its writes are under way, and this run
  // stops at the host's lock before it reads or writes a file.
  if (*lock != io::LockResult::kBusy && !Checked(mounted, request, disk, numbers, place)) {
    return false;
  }
  place.volume->SetLock(*lock);
  place.volume->SetCalendar(request.calendar);
  mounted.where = request.path + ": " + PartitionName(disk, place.partition) + ": ";
  mounted.volume = place.volume;
  mounted.host = place.dir;
  return true;
}

// The host's opener among the run's: the one in front, or one that an
// overlay in front of it reaches.
const Mounted* OpenMounted(io::Opener& files) { return io::FindOpener<Mounted>(files); }

}  // namespace

// The file whose bytes the image is: the image's file after links, the
// file behind a loop device; empty for another block device.
std::string BackingPath(const std::string& path) {
  if (const std::optional<io::DeviceNumber> device = io::BlockDeviceOf(path)) {
    return io::LoopBackingFile(*device).value_or(std::string());
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

std::unique_ptr<io::Opener> OpenHost(const Request& request, io::Opener& below) {
  auto mounted = std::make_unique<Mounted>(below);
  const io::Mode mode = request.writable ? io::Mode::kUpdate : io::Mode::kRead;
  // The operator names the image, which may be a block device or lie behind
  // a link; another opener (a test's) serves its own files.
  std::unique_ptr<io::File> image = mounted->below == &io::PlatformOpener()
                                       ? io::OpenPlatformImage(request.path, mode)
                                       : mounted->below->Open(request.path, mode);
  if (image != nullptr && request.writable && request.through) {
    image = request.through(std::move(image), BackingPath(request.path));
    if (image == nullptr) return nullptr;
  }
  mounted->image = std::move(image);
  if (mounted->image == nullptr) {
    const std::string cause = io::LastFailure().Text();
    // An image that opens for reading refused only the writing.
    const bool readable = request.writable && mounted->below == &io::PlatformOpener() &&
                          io::OpenPlatformImage(request.path, io::Mode::kRead) != nullptr;
    Say("cannot open the image " + request.path +
        (request.writable ? " for reading and writing: " : " for reading: ") + cause +
        (readable ? " (this command writes the image; -CHK checks without writing)" : ""));
    return nullptr;
  }
  if (!Mount(*mounted, request)) return nullptr;
  return mounted;
}

std::string UnreadLine(io::Opener& files) {
  const Mounted* mounted = OpenMounted(files);
  if (mounted == nullptr || mounted->volume == nullptr || !mounted->volume->Failed()) return std::string();
  return mounted->where + mounted->volume->Unread().Text();
}

bool FilesMayGrow(io::Opener& files) {
  const Mounted* mounted = OpenMounted(files);
  return mounted == nullptr || mounted->volume == nullptr || !mounted->volume->KeepsClusters();
}

}  // namespace tavorin::image
