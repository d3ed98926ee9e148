// POSIX starts programs through the shell and converts with iconv; Windows
// starts them with CreateProcessW and converts through UTF-16 with the
// system's code page 932, so each side uses its own calls and no other.

#include "support/platform.h"

#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <iconv.h>
#include <sys/wait.h>
#endif

namespace tavorin::test {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

constexpr UINT kShiftJis = 932;

// The quoting that CommandLineToArgvW and the C runtime undo.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument must be quoted or it would vanish from the command line. Without blanks or
  // quotes, backslashes are literal and the argument can stay as it is.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character is known, because they have a special
  // meaning only in front of a quote.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: the pairs stand for the backslashes and the odd
    // one escapes the quote, so one becomes three. Before other characters they stay n.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Owns one open file that a child process can inherit, and closes it on destruction. Copying is
// barred so that the handle is closed once. If opening fails, the constructor throws and the
// destructor does not run.
class Handle {
 public:
  Handle(const fs::path& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                          creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  }
  ~Handle() { CloseHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Converts between UTF-16 and a code page; false when a character is lost.
std::wstring FromPage(UINT page, const std::string& text, bool& ok) {
  // The first call checks the text and measures it, the second converts. A size of 0 means failure
  // except for empty text, which has nothing to convert.
  int size = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  ok = size > 0 || text.empty();
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

std::string ToPage(UINT page, const std::wstring& wide, bool& ok) {
  // UTF-8 takes neither flag nor default character.
  DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  // Set when a character had no form in the page and was replaced; such a result counts as lost
  // although text was produced. For UTF-8 it stays FALSE and the size alone decides.
  BOOL defaulted = FALSE;
  BOOL* lost = page == CP_UTF8 ? nullptr : &defaulted;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr, lost);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(page, flags, wide.data(), length, text.data(), size, nullptr, lost);
  ok = (size > 0 || wide.empty()) && !defaulted;
  return text;
}

std::wstring Wide(const std::string& utf8) {
  bool ok = false;
  return FromPage(CP_UTF8, utf8, ok);
}

bool Convert(UINT from, UINT to, const std::string& in, std::string& out) {
  bool decoded = false;
  bool encoded = false;
  std::wstring wide = FromPage(from, in, decoded);
  out = ToPage(to, wide, encoded);
  return decoded && encoded;
}

}  // namespace

int RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
               const fs::path& out, const fs::path& err) {
  std::wstring line = Quoted(program.wstring());
  for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));
  // Reading from NUL gives end of file at once, so a program that waits for input does not hang
  // the test.
  Handle input(L"NUL", GENERIC_READ, OPEN_EXISTING);
  Handle output(out, GENERIC_WRITE, CREATE_ALWAYS);
  std::unique_ptr<Handle> error;
  // With one path for both, the child gets the same handle twice. A second CREATE_ALWAYS would
  // empty the file again and keep its own write position, so the two outputs would overwrite each
  // other.
  if (err != out) error = std::make_unique<Handle>(err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error != nullptr ? error->get() : output.get();
  PROCESS_INFORMATION process{};
  // Under wine on a busy machine a start now and then fails for no reason of
  // the test's own; a second try a moment later goes through.
  bool started = false;
  DWORD failure = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    // Three tries at most, with a pause before the second and third, so a start that keeps failing
    // costs about half a second before the throw. `failure` keeps the error of the last try.
    if (attempt > 0) Sleep(250);
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             dir.c_str(), &startup, &process) != 0;
    if (!started) failure = GetLastError();
  }
  if (!started) {
    throw std::runtime_error("cannot start " + program.string() + " in " + dir.string() +
                             " (error " + std::to_string(failure) + ")");
  }
  // Waits without a time limit. The exit code has to be read before the process handle is closed.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return known ? static_cast<int>(status) : -1;
}

fs::path TestProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit fills the whole buffer, so a result equal to the buffer size means
    // it was cut. The buffer then doubles, from 260 to 520 and so on, until the path fits.
    if (size < path.size()) return fs::path(path.substr(0, size));
    path.resize(path.size() * 2);
  }
}

// On Windows the name is looked up in the directory of the test binary.
fs::path BuiltProgram(const char* name) { return TestProgram().parent_path() / name; }

void SetEnvironment(const char* name, const fs::path& value) {
  std::wstring wide_name = Wide(name);
  SetEnvironmentVariableW(wide_name.c_str(), value.empty() ? nullptr : value.c_str());
}

fs::path Environment(const char* name) {
  std::wstring wide_name = Wide(name);
  // This size counts the terminator, while the second call's result does not: "abc" gives 4, then
  // 3. The last resize therefore drops the terminator from the value.
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return fs::path(value);
}

bool SjisFromUtf8(const std::string& utf8, std::string& sjis) {
  return Convert(CP_UTF8, kShiftJis, utf8, sjis);
}

bool Utf8FromSjis(const std::string& sjis, std::string& utf8) {
  return Convert(kShiftJis, CP_UTF8, sjis, utf8);
}

#else

namespace {

// Inside single quotes the shell takes everything literally except the single quote itself. Each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

bool Convert(const char* from, const char* to, const std::string& text, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = text;
  // Room for the widest growth: a one-byte half-width kana in CP932 takes three bytes in UTF-8.
  // Ten bytes of input get 38, and the resize below cuts off what was not written.
  out.assign(in.size() * 3 + 8, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return done != static_cast<std::size_t>(-1);
}

}  // namespace

// The redirections belong to the program and take effect after the cd, so relative `out` and `err`
// paths start from `dir`. If the cd fails, the program is not started and the shell's nonzero
// status comes back.
int RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir,
               const fs::path& out, const fs::path& err) {
  std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(program.string());
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " > " + Quoted(out.string());
  // 2>&1 must follow the redirection of standard output, since it copies wherever that points at
  // the moment.
  command += err == out ? std::string(" 2>&1") : " 2> " + Quoted(err.string());
  command += " </dev/null";
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

fs::path TestProgram() { return fs::read_symlink("/proc/self/exe"); }

// The name is used as given. RunProgram changes directory first, so a relative path with a slash
// is looked up from its `dir`.
fs::path BuiltProgram(const char* name) { return fs::path(name); }

void SetEnvironment(const char* name, const fs::path& value) {
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
}

fs::path Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}

bool SjisFromUtf8(const std::string& utf8, std::string& sjis) {
  return Convert("UTF-8", "CP932", utf8, sjis);
}

bool Utf8FromSjis(const std::string& sjis, std::string& utf8) {
  return Convert("CP932", "UTF-8", sjis, utf8);
}

#endif

}  // namespace tavorin::test
