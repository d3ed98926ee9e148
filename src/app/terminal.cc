// The console filter for UTF-8 terminals, and the choice of whether it runs.
//
// The converter never stops a line: an invalid sequence costs one U+FFFD and
// the text after it converts as usual. A lead byte followed by a byte above
// 0x7F is taken as one broken character (both bytes go); followed by an ASCII
// byte, only the lead byte goes, so a line feed after a cut caption survives.
// The filter writes to the stream of its session's console. A console flush
// ends the stream (a lead byte still waiting is U+FFFD): the console flushes
// only at the end of a run and before a fatal stop.

#include "app/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "store/console.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#endif

namespace tavorin {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// How many bytes one invalid character takes at `bytes`.
std::size_t BrokenLength(const char* bytes, std::size_t size) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  return size >= 2 && IsLeadByte(lead) && static_cast<unsigned char>(bytes[1]) >= 0x80 ? 2 : 1;
}

enum class Stop { kEnd, kInvalid, kIncomplete };

struct Run {
  std::size_t used;
  Stop stop;
};

#if defined(_WIN32)

// A single byte above 0x7F is a character only as half-width katakana; the
// system's table gives 0x80, 0xA0 and 0xFD to 0xFF characters of their own,
// which iconv and the host's machine do not know.
bool IsSingleByteCharacter(unsigned char byte) {
  return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF);
}

// Converts one character at a time through the system's code page 932.
Run ConvertRun(void*, const char* bytes, std::size_t size, std::string& out) {
  std::size_t used = 0;
  while (used < size) {
    const char* at = bytes + used;
    int length = IsDBCSLeadByteEx(932, static_cast<BYTE>(*at)) ? 2 : 1;
    if (static_cast<std::size_t>(length) > size - used) return {used, Stop::kIncomplete};
    if (length == 1 && !IsSingleByteCharacter(static_cast<unsigned char>(*at))) {
      return {used, Stop::kInvalid};
    }
    wchar_t wide[2];
    int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, at, length, wide, 2);
    if (units == 0) return {used, Stop::kInvalid};
    char utf8[8];
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
    out.append(utf8, static_cast<std::size_t>(written));
    used += static_cast<std::size_t>(length);
  }
  return {used, Stop::kEnd};
}

// The system's code page tables need no handle; any non-null value says usable.
void* OpenConverter() { return reinterpret_cast<void*>(1); }
void CloseConverter(void*) {}

#else

const auto kNoConverter = reinterpret_cast<iconv_t>(-1);

Run ConvertRun(void* handle, const char* bytes, std::size_t size, std::string& out) {
  auto converter = static_cast<iconv_t>(handle);
  char* in = const_cast<char*>(bytes);
  std::size_t in_left = size;
  while (in_left > 0) {
    char chunk[1024];
    char* to = chunk;
    std::size_t to_left = sizeof chunk;
    std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
    int error = errno;
    out.append(chunk, sizeof chunk - to_left);
    if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    Stop stop = error == EINVAL ? Stop::kIncomplete : Stop::kInvalid;
    return {size - in_left, stop};
  }
  return {size, Stop::kEnd};
}

void* OpenConverter() {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  return converter == kNoConverter ? nullptr : static_cast<void*>(converter);
}

void CloseConverter(void* handle) {
  if (handle != nullptr) iconv_close(static_cast<iconv_t>(handle));
}

#endif

}  // namespace

Utf8Converter::Utf8Converter() : converter_(OpenConverter()) {}

Utf8Converter::~Utf8Converter() { CloseConverter(converter_); }

bool Utf8Converter::usable() const { return converter_ != nullptr; }

void Utf8Converter::Convert(const char* bytes, std::size_t size, std::string& out) {
  held_.append(bytes, size);
  held_.erase(0, ConvertHeld(false, out));
}

void Utf8Converter::Finish(std::string& out) {
  ConvertHeld(true, out);
  held_.clear();
}

// Converts what is held; returns how much of it is done with. Unless this is
// the last call, an incomplete character at the end stays for the next one.
std::size_t Utf8Converter::ConvertHeld(bool last, std::string& out) {
  std::size_t at = 0;
  while (at < held_.size()) {
    Run run = ConvertRun(converter_, held_.data() + at, held_.size() - at, out);
    at += run.used;
    if (run.stop == Stop::kEnd) break;
    if (run.stop == Stop::kIncomplete && !last) break;
    out += kReplacement;
    at += BrokenLength(held_.data() + at, held_.size() - at);
  }
  return at;
}

namespace {

// The converted text waits here for a large write, or for the end of its
// line on a terminal, where the sysop watches it arrive.
class Utf8Filter final : public ConsoleFilter {
 public:
  explicit Utf8Filter(bool for_terminal) : for_terminal_(for_terminal) {}
  bool usable() const { return converter_.usable(); }

  void Write(ConsoleOutput& out, const char* bytes, std::size_t size) override {
    converter_.Convert(bytes, size, converted_);
    const bool line_ends = !converted_.empty() && converted_.back() == '\n';
    if (converted_.size() >= kConvertedBytes || (line_ends && for_terminal_)) WriteWaiting(out);
  }
  void Flush(ConsoleOutput& out) override {
    converter_.Finish(converted_);
    WriteWaiting(out);
  }

 private:
  static constexpr std::size_t kConvertedBytes = std::size_t{64} << 10;

  void WriteWaiting(ConsoleOutput& out) {
    out.Deliver(converted_.data(), converted_.size());
    converted_.clear();
  }

  Utf8Converter converter_;
  std::string converted_;
  bool for_terminal_;
};

#if defined(_WIN32)

// A Windows console shows the bytes in its own code page: it is switched to
// the one the bytes are in for the run, and back at the end of the program.
UINT saved_code_page = 0;
bool code_page_saved = false;

void RestoreCodePage() { SetConsoleOutputCP(saved_code_page); }

void PrepareTerminal(std::FILE* stream, Charset charset) {
  if (!IsTerminal(stream)) return;
  if (!code_page_saved) {
    saved_code_page = GetConsoleOutputCP();
    code_page_saved = true;
    std::atexit(RestoreCodePage);
  }
  SetConsoleOutputCP(charset == Charset::kUtf8 ? CP_UTF8 : 932);
}

bool LocaleIsUtf8() { return false; }

#else

void PrepareTerminal(std::FILE*, Charset) {}

// Reads the character set of the sysop's locale and puts the program's own
// locale back, so no library call of a command works differently.
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  std::string codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return SameName(codeset.c_str(), "UTF-8") || SameName(codeset.c_str(), "UTF8");
}

#endif

}  // namespace

bool SameName(const char* text, const char* name) {
  for (; *text != '\0' && *name != '\0'; ++text, ++name) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *name) return false;
  }
  return *text == *name;
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool Cp932Forced(std::optional<Charset> forced) {
  if (forced) return *forced == Charset::kCp932;
  const char* named = std::getenv("TAVORIN_CHARSET");
  return named != nullptr && SameName(named, "CP932");
}

Charset ChooseConsoleCharset(Session& session) {
  if (const char* forced = std::getenv("TAVORIN_CHARSET"); forced != nullptr) {
    if (SameName(forced, "CP932")) return Charset::kCp932;
    if (SameName(forced, "UTF-8") || SameName(forced, "UTF8")) return Charset::kUtf8;
  }
  return IsTerminal(console_detail::OutputOf(session).Stream()) && LocaleIsUtf8() ? Charset::kUtf8
                                                                  : Charset::kCp932;
}

void UseConsoleCharset(Session& session, Charset charset) {
  ConsoleOutput& output = console_detail::OutputOf(session);
  PrepareTerminal(output.Stream(), charset);
  if (charset != Charset::kUtf8) {
    if (output.Filter() == nullptr) return;
    output.Flush();
    output.SetFilter(nullptr);
    return;
  }
  if (output.Filter() != nullptr) return;
  auto filter = std::make_unique<Utf8Filter>(IsTerminal(output.Stream()));
  if (!filter->usable()) return;
  output.SetFilter(std::move(filter));
}

}  // namespace tavorin
