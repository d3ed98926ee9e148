#pragma once

// The sysop's terminal. Everything the program prints is Shift-JIS (code page
// 932) bytes, and they stay exactly those bytes wherever the output goes to a
// pipe, a file or a terminal of another locale. Only on a terminal whose locale
// speaks UTF-8 (or when TAVORIN_CHARSET asks for it) does a filter in front of
// the console turn them into UTF-8; a byte sequence that is no CP932 character
// becomes U+FFFD and the text goes on.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace tavorin {

enum class Charset { kCp932, kUtf8 };

class Session;

// The character set TAVORIN_CHARSET names when it names CP932 or UTF-8 (any
// case); otherwise UTF-8 for a terminal (the stream the session's console
// reaches) whose locale uses it, and CP932 bytes as they are everywhere else.
Charset ChooseConsoleCharset(Session& session);

// --charset (`forced`), else TAVORIN_CHARSET, names CP932: the bytes go out as
// they are, in any language.
bool Cp932Forced(std::optional<Charset> forced);

bool IsTerminal(std::FILE* stream);

// A name as the sysop may write it, in any case of its ASCII letters, against
// its upper-case form: "utf-8" and "Utf-8" are "UTF-8".
bool SameName(const char* text, const char* name);

// Sets the session's console up for `charset` for the rest of its run. Falls
// back to the bytes as they are when the platform has no CP932 converter.
void UseConsoleCharset(Session& session, Charset charset);

// CP932 to UTF-8 as a stream: a double-byte character split between two calls
// converts whole, because a lead byte at the end of one call waits for the next.
class Utf8Converter {
 public:
  Utf8Converter();
  ~Utf8Converter();
  Utf8Converter(const Utf8Converter&) = delete;
  Utf8Converter& operator=(const Utf8Converter&) = delete;

  bool usable() const;
  // Appends the UTF-8 form of the bytes to `out`.
  void Convert(const char* bytes, std::size_t size, std::string& out);
  // Ends the stream: a lead byte still waiting becomes U+FFFD.
  void Finish(std::string& out);

 private:
  std::size_t ConvertHeld(bool last, std::string& out);

  void* converter_;
  std::string held_;
};

}  // namespace tavorin
