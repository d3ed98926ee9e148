#include "store/fatal.h"

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "store/console.h"
#include "store/data_names.h"
#include "store/handle_table.h"
#include "store/remarks.h"
#include "store/session.h"
#include "store/texts.h"

namespace tavorin {

namespace {

// Files are looked at through the files in use: inside a disk image, its
// volume's.

// A file that opens for reading: this command was refused only the writing.
bool OnlyReadable(Session& session, const std::string& path) {
  std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kRead);
  if (file == nullptr) return false;
  static_cast<void>(file->Close());
  return true;
}

bool IsDirectory(Session& session, const std::filesystem::path& path) {
  return session.Files().Kind(path.string()) == io::EntryKind::kDirectory;
}

std::uint64_t LengthOf(Session& session, const std::string& path) {
  std::unique_ptr<io::File> file = session.Files().Open(path, io::Mode::kRead);
  if (file == nullptr) return 0;
  const io::SizeResult size = file->Size();
  static_cast<void>(file->Close());
  return size.failed ? 0 : size.bytes;
}

// The parent of a named directory that is itself the data directory, as the
// directory to name instead ("bbs" for "bbs/sysdat"); empty otherwise.
std::string ParentWhenNamed(const std::string& named, const std::string& data) {
  const std::filesystem::path path(named);
  return SameNameIgnoringCase(path.filename().string(), data) ? path.parent_path().string() : "";
}

// A missing directory of a host in a disk image is named inside the image,
// with the image's advice.
void RemarkMissingInImage(Session& session, const std::filesystem::path& directory,
                          const std::string& cause) {
  const std::string& host_image = session.HostImage().image;
  const std::string& image_directory = session.HostImage().directory;
  const std::string data = directory.filename().string();
  std::string inside = image_directory;
  while (!inside.empty() && (inside.back() == '/' || inside.back() == '\\')) inside.pop_back();
  inside += (image_directory.empty() ? "" : "/") + directory.string();
  const std::string parent = ParentWhenNamed(image_directory, data);
  Remark(session,
         "%s: %s: %s inside the image (-C after --image names the directory that holds %s, "
         "from the volume's root%s)",
         host_image.c_str(), inside.c_str(), cause.c_str(), data.c_str(),
         parent.empty() ? "" : (": -C " + parent).c_str());
}

}  // namespace

void RemarkFailure(Session& session, io::Failure failure) {
  if (failure.path.empty()) return;
  const std::filesystem::path directory = std::filesystem::path(failure.path).parent_path();
  // Windows refuses to open a directory as a file with "access denied".
  if (IsDirectory(session, failure.path)) {
    failure.cause = io::Cause::kIsDirectory;
    failure.context.clear();
  }
  const std::string cause = failure.Text();
  if (failure.cause == io::Cause::kNotFound && !directory.empty() &&
      !IsDirectory(session, directory)) {
    if (!session.HostImage().image.empty()) {
      return RemarkMissingInImage(session, directory, cause);
    }
    Remark(session, "%s: %s (run tavorin in the directory that holds %s, or give -C DIR)",
           directory.string().c_str(), cause.c_str(), directory.filename().string().c_str());
    return;
  }
  const bool refused = failure.cause == io::Cause::kAccess ||
                       failure.cause == io::Cause::kNotPermitted ||
                       failure.cause == io::Cause::kReadOnly;
  if (refused && OnlyReadable(session, failure.path)) {
    Remark(session,
           "%s: %s: the file may only be read, and this command writes it (work on a copy you "
           "may write; -CHK checks without writing)",
           failure.path.c_str(), cause.c_str());
    return;
  }
  Remark(session, "%s: %s", failure.path.c_str(), cause.c_str());
}

void RemarkLastFailure(Session& session) { RemarkFailure(session, io::LastFailure()); }

void RemarkTooShort(Session& session, const std::string& name) {
  const std::string path = DataPath(session, name);
  Remark(session,
         "%s: too short for the records this command needs (%llu bytes): the file is cut or "
         "damaged, and no repair rebuilds it",
         path.c_str(), static_cast<unsigned long long>(LengthOf(session, path)));
}

void ForgetLastFailure() { io::ClearFailure(); }

namespace {

// The line of a stop in the run's language.
std::string StopLine(const Session& session, const Stop& stop) {
  if (!stop.text) return stop.line;
  const char* format = Said(session, *stop.text);
  if (!stop.name) return format;
  std::vector<char> text(std::strlen(format) + stop.name->size() + 1);
  std::snprintf(text.data(), text.size(), format, stop.name->c_str());
  return text.data();
}

}  // namespace

int EndAtStop(Session& session, const Stop& stop) {
  if (!stop.remark.empty()) Remark(session, "%s", stop.remark.c_str());
  if (const std::string line = StopLine(session, stop); !line.empty()) {
    PrintLine(session, line.c_str());
  }
  CloseAllStreams(session);
  FlushConsole(session);
  if (!stop.afterword.empty()) Remark(session, "%s", stop.afterword.c_str());
  return 1;
}

namespace {

[[noreturn]] void StopWith(HostText message, std::optional<std::string> name,
                           io::Failure failure) {
  throw Stop{std::string(), message, std::move(name), std::move(failure), std::string(),
             std::string()};
}

// The English line names the file, with the system's reason when the last
// failure is this file's; the failure it named. A name the store could not
// look up again (a volume's directory that could not be read) is spelt as
// the store spells it, the failure as the volume does.
io::Failure RemarkFileFailure(Session& session, const std::string& name, const char* what) {
  const std::string path = DataPath(session, name);
  const io::Failure& last = io::LastFailure();
  if (SameNameIgnoringCase(last.path, path)) {
    io::Failure failure = last;
    RemarkFailure(session, failure);
    return failure;
  }
  // A file the write or read went through failed (the run's journal).
  if (last.cause != io::Cause::kNone && !last.path.empty()) {
    io::Failure failure = last;
    RemarkFailure(session, failure);
    Remark(session, "%s: %s", path.c_str(), what);
    return failure;
  }
  Remark(session, "%s: %s", path.c_str(), what);
  return io::Failure{path, io::Cause::kNone, std::string(), std::string()};
}

}  // namespace

void FatalStop(const char* message) {
  throw Stop{message, std::nullopt, std::nullopt, io::Failure{}, std::string(), std::string()};
}

void FatalStop(HostText message) { StopWith(message, std::nullopt, io::Failure{}); }

void StopOnFailure(Session& session, HostText message) {
  const io::Failure failure = io::LastFailure();
  RemarkFailure(session, failure);
  StopWith(message, std::nullopt, failure);
}

void StopCodingError(HostText message) {
  throw Stop{std::string(), message, std::nullopt, io::Failure{}, std::string(),
             "coding error: the data store was asked for record number 0, which no caller may "
             "pass; this is a fault of tavorin, not of the host's files"};
}

void StopCannotWrite(Session& session, const std::string& name) {
  throw Stop{std::string(), texts::kCannotWrite, name,
             RemarkFileFailure(session, name, "cannot be written"), std::string(),
             std::string(), true};
}

void StopCannotRead(Session& session, const std::string& name) {
  throw Stop{std::string(), texts::kCannotRead, name,
             RemarkFileFailure(session, name, "cannot be read"), std::string(),
             std::string(), true};
}

}  // namespace tavorin
