#pragma once

// The data store's messages, as the Shift-JIS bytes the host's console shows.
// The Japanese text of each is given beside it.

namespace tavorin::messages {

// "ファイルが 存在しません" (the file does not exist)
#define TAVORIN_SJIS_MISSING "\x83t\x83@\x83\x43\x83\x8B\x82\xAA \x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1"
// "ファイルが 開けません" (the file cannot be opened)
#define TAVORIN_SJIS_CANNOT_OPEN "\x83t\x83@\x83\x43\x83\x8B\x82\xAA \x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1"
// "コーディングError > " (coding error)
#define TAVORIN_SJIS_CODING "\x83R\x81[\x83\x66\x83\x42\x83\x93\x83OError > "

inline constexpr const char kBbsMissing[] = "(error:) (tw)bbst " TAVORIN_SJIS_MISSING;
inline constexpr const char kFswMissing[] = "(error:) (tw)fswt " TAVORIN_SJIS_MISSING;
inline constexpr const char kLogMissing[] = "(error:) (tw)urec " TAVORIN_SJIS_MISSING;

inline constexpr const char kGmrsCannotOpen[] = "(Vorn)Error > (tw)gmrs " TAVORIN_SJIS_CANNOT_OPEN;
inline constexpr const char kGmtkCannotOpen[] = "(Vorn)Error > (tw)gmtk " TAVORIN_SJIS_CANNOT_OPEN;
inline constexpr const char kLoopCannotOpen[] = "(Vorn)Error > (tw)loop " TAVORIN_SJIS_CANNOT_OPEN;
inline constexpr const char kIndexCannotOpen[] = "(Vorn)Error > BBS Index " TAVORIN_SJIS_CANNOT_OPEN;

inline constexpr const char kVornTitleReadZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "VornTitleRead TitleNo = 0";
inline constexpr const char kVornTitleWriteZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "VornTitleWrite TitleNo = 0";
inline constexpr const char kBbsTitleReadZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "BbsTitleRead TitleNo = 0";
inline constexpr const char kBbsTitleWriteZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "BbsTitleWrite TitleNo = 0";
inline constexpr const char kFswTitleReadZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "FswTitleRead TitleNo = 0";
inline constexpr const char kFswTitleWriteZero[] =
    "[ Vorn ] " TAVORIN_SJIS_CODING "FswTitleWrite TitleNo = 0";
inline constexpr const char kGmrsIdZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)gmrs IdNo = 0";
inline constexpr const char kGmrsRecZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)gmrs RecNo = 0";
inline constexpr const char kGmtkRecZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)gmtk RecNo = 0";
inline constexpr const char kChatMsgZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)loop ChatMsgNo = 0";
inline constexpr const char kSysMsgZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)loop SysMsgNo = 0";
inline constexpr const char kAiMsgZero[] = "(Vorn)" TAVORIN_SJIS_CODING "(tw)loop AiMsgNo = 0";
inline constexpr const char kBoardIndexGuard[] =
    "(Vorn)" TAVORIN_SJIS_CODING "150 < BdNo || !TitleListNo";

// "(Vorn)Error > %s ファイルに書き込めません" (the file cannot be written), with the
// file's name: a failed write, flush or close of a data file.
inline constexpr const char kCannotWrite[] =
    "(Vorn)Error > %s \x83t\x83@\x83\x43\x83\x8B\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC"
    "\x82\xB9\x82\xF1";

// "(Vorn)Error > %s ファイルを読み込めません" (the file cannot be read), with the
// file's name: a read of a data file that the system could not complete.
inline constexpr const char kCannotRead[] =
    "(Vorn)Error > %s \x83t\x83@\x83\x43\x83\x8B\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC"
    "\x82\xB9\x82\xF1";

#undef TAVORIN_SJIS_MISSING
#undef TAVORIN_SJIS_CANNOT_OPEN
#undef TAVORIN_SJIS_CODING

}  // namespace tavorin::messages
