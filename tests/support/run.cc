#include "support/run.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <process.h>
#endif

#include "app/dispatch.h"
#include "store/console.h"
#include "support/host.h"
#include "support/platform.h"

namespace tavorin::test {

namespace fs = std::filesystem;

RunResult RunBinary(const fs::path& dir, const std::vector<std::string>& args) {
  fs::path out = dir / "stdout.bin";
  RunResult result{RunProgram(BuiltProgram(TAVORIN_BINARY), args, dir, out, out), {}};
  Bytes bytes = ReadFile(out);
  result.out.assign(bytes.begin(), bytes.end());
  fs::remove(out);
  return result;
}

namespace {

std::FILE* ScratchStream() {
#if defined(_WIN32)
  // tmpfile() puts its file in the root of the drive, where a user may not
  // write; this one is deleted when it is closed.
  static unsigned made = 0;
  fs::path path = fs::temp_directory_path() /
                  ("tavorin-console-" + std::to_string(_getpid()) + "-" + std::to_string(made++));
  return _wfopen(path.c_str(), L"w+bD");
#else
  return std::tmpfile();
#endif
}

}  // namespace

CaptureScope::CaptureScope(const fs::path& dir)
    : old_dir_(fs::current_path()), stream_(ScratchStream()) {
  if (stream_ == nullptr) throw std::runtime_error("no temporary file for the console");
  fs::current_path(dir);
  SetConsole(static_cast<std::FILE*>(stream_));
}

CaptureScope::~CaptureScope() {
  SetConsole(nullptr);
  std::fclose(static_cast<std::FILE*>(stream_));
  fs::current_path(old_dir_);
}

std::string CaptureScope::Output() {
  auto* stream = static_cast<std::FILE*>(stream_);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) text.append(chunk, n);
  return text;
}

RunResult RunInProcess(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tavorin"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = 0;
  std::string out = Captured(dir, [&] { status = RunTavorin(static_cast<int>(argv.size()), argv.data()); });
  return RunResult{status, out};
}

std::string Sjis(const std::string& utf8) {
  std::string sjis;
  if (!SjisFromUtf8(utf8, sjis)) throw std::runtime_error("text has no Shift-JIS form");
  return sjis;
}

}  // namespace tavorin::test
