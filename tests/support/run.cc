#include "support/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <stdexcept>

#include "app/dispatch.h"
#include "store/console.h"
#include "support/host.h"

namespace tavorin::test {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::string TakeFile(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  fs::remove(path);
  return std::string(bytes.begin(), bytes.end());
}

// The text in another character set; a text that has no form there is a fault
// of the test itself.
std::string Converted(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = text;
  std::string out(in.size() * 3 + 8, '\0');  // 3 UTF-8 bytes at most per byte
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("text has no form in " + std::string(to));
  }
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

RunResult RunBinary(const fs::path& dir, const std::vector<std::string>& args) {
  fs::path out = dir / "stdout.bin";
  std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(TAVORIN_BINARY);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " > " + Quoted(out.string()) + " 2>&1 </dev/null";
  int raw = std::system(command.c_str());
  return RunResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, TakeFile(out)};
}

SplitRunResult RunProgram(const fs::path& program, const fs::path& dir,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  static unsigned runs = 0;
  const std::string stem = "tavorin-run-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
  fs::path out = fs::temp_directory_path() / (stem + ".out");
  fs::path err = fs::temp_directory_path() / (stem + ".err");
  std::string command = "cd " + Quoted(dir.string()) + " && env -u TAVORIN_CHARSET";
  for (const std::string& setting : env) command += " " + Quoted(setting);
  command += " " + Quoted(program.string());
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " > " + Quoted(out.string()) + " 2> " + Quoted(err.string()) + " </dev/null";
  int raw = std::system(command.c_str());
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::string out_text = TakeFile(out);
  return SplitRunResult{status, out_text, TakeFile(err)};
}

SplitRunResult RunBinaryApart(const fs::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& env) {
  return RunProgram(TAVORIN_BINARY, dir, args, env);
}

CaptureScope::CaptureScope(const fs::path& dir)
    : old_dir_(fs::current_path()), stream_(std::tmpfile()) {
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

std::string Sjis(const std::string& utf8) { return Converted(utf8, "CP932", "UTF-8"); }

std::string Utf8(const std::string& sjis) { return Converted(sjis, "UTF-8", "CP932"); }

}  // namespace tavorin::test
