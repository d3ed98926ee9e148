#include "support/run.h"

#include <sys/wait.h>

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

}  // namespace

RunResult RunBinary(const fs::path& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, TAVORIN_BINARY, args);
}

RunResult RunProgram(const fs::path& dir, const std::string& binary,
                     const std::vector<std::string>& args) {
  fs::path out = dir / "stdout.bin";
  std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(binary);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " > " + Quoted(out.string()) + " 2>&1 </dev/null";
  int raw = std::system(command.c_str());
  RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
  Bytes bytes = ReadFile(out);
  result.out.assign(bytes.begin(), bytes.end());
  fs::remove(out);
  return result;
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

std::string Sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = utf8;
  std::string out(in.size() * 2 + 8, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("text has no Shift-JIS form");
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace tavorin::test
