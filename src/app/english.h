#pragma once

// The English words of every text the host's console shows: one row per text,
// the host's Shift-JIS bytes and the English that a run with "--lang en"
// prints in their place. The English has the same conversions in the same
// order, and is ASCII, so that it reads the same in every character set. The
// glossary (doc/glossary.md) and the manual page's list of messages are made
// from these rows.

#include <span>

namespace tavorin {

struct Wording {
  const char* host;     // the host's text, Shift-JIS
  const char* english;  // ASCII
};

std::span<const Wording> Wordings();

// The English of a host text, found by its bytes; the text itself when it
// has none (a banner, a caption, a line feed).
const char* EnglishOf(const char* text);

}  // namespace tavorin
