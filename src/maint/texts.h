#pragma once

// What the commands print, as the Shift-JIS bytes of the host's console. The
// Japanese text of each is given beside it.

namespace tavorin::texts {

// "(Tavorin)Error > 対象ファイルが存在しません。" (the target file does not exist)
inline constexpr const char kNoTargetFile[] =
    "(Tavorin)Error > \x91\xCE\x8F\xDB\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x91\xB6\x8D\xDD\x82\xB5"
    "\x82\xDC\x82\xB9\x82\xF1\x81\x42";

// "(Tavorin)Error > システムファイルが壊れています。" (the system file is damaged)
inline constexpr const char kSystemFileDamaged[] =
    "(Tavorin)Error > \x83V\x83X\x83\x65\x83\x80\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x89\xF3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";

// "(Tavorin)Error > %s ファイルが開けません。" (the named file cannot be opened)
inline constexpr const char kCannotOpenFile[] =
    "(Tavorin)Error > %s \x83t\x83@\x83\x43\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1"
    "\x81\x42";

// Chain repair progress: "%7lu/%7lu:%3u:%5u:(%7lu)←(%7lu)→(%7lu)", and the same
// with " << 削除" (deleted) for a duplicate.
inline constexpr const char kChainLine[] =
    "%7lu/%7lu:%3u:%5u:(%7lu)\x81\xA9(%7lu)\x81\xA8(%7lu)\n";
inline constexpr const char kChainDeletedLine[] =
    "%7lu/%7lu:%3u:%5u:(%7lu)\x81\xA9(%7lu)\x81\xA8(%7lu) << \x8D\xED\x8F\x9C\n";

// Index build progress: "%7lu/%7lu:%3u:%5u:%s".
inline constexpr const char kIndexLine[] = "%7lu/%7lu:%3u:%5u:%s\n";

// Mail repair progress: "%7lu/%7lu:%4u→%4u".
inline constexpr const char kMailLine[] = "%7lu/%7lu:%4u\x81\xA8%4u\n";

// "(Tavorin)個人情報内メール関連データを更新します。(多少時間がかかります)"
inline constexpr const char kMailUserPass[] =
    "(Tavorin)\x8C\xC2\x90l\x8F\xEE\x95\xF1\x93\xE0\x83\x81\x81[\x83\x8B\x8A\xD6\x98\x41\x83\x66"
    "\x81[\x83^\x82\xF0\x8DX\x90V\x82\xB5\x82\xDC\x82\xB7\x81\x42(\x91\xBD\x8F\xAD\x8E\x9E\x8A\xD4"
    "\x82\xAA\x82\xA9\x82\xA9\x82\xE8\x82\xDC\x82\xB7)";

// "(Tavorin)Error > 削除行数が指定されていません。" (no number of lines given)
inline constexpr const char kNoTrimCount[] =
    "(Tavorin)Error > \x8D\xED\x8F\x9C\x8Ds\x90\x94\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4"
    "\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42";

// "(Tavorin) %lu行分、LOGの末尾から削除しました。(%u)"
inline constexpr const char kTrimmedLine[] =
    "(Tavorin) %lu\x8Ds\x95\xAA\x81\x41LOG\x82\xCC\x96\x96\x94\xF6\x82\xA9\x82\xE7\x8D\xED\x8F\x9C"
    "\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42(%u)\n";

// "(Tavorin)今月分の月次ﾒﾝﾃﾅﾝｽは既に処理されています。" (already done this month)
inline constexpr const char kMonthAlreadyDone[] =
    "(Tavorin)\x8D\xA1\x8C\x8E\x95\xAA\x82\xCC\x8C\x8E\x8E\x9F\xD2\xDD\xC3\xC5\xDD\xBD\x82\xCD\x8A"
    "\xF9\x82\xC9\x8F\x88\x97\x9D\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";

// "(Tavorin)個人情報内アクセス関連データを更新します。(多少時間がかかります)"
inline constexpr const char kAccessUserPass[] =
    "(Tavorin)\x8C\xC2\x90l\x8F\xEE\x95\xF1\x93\xE0\x83\x41\x83N\x83Z\x83X\x8A\xD6\x98\x41\x83\x66"
    "\x81[\x83^\x82\xF0\x8DX\x90V\x82\xB5\x82\xDC\x82\xB7\x81\x42(\x91\xBD\x8F\xAD\x8E\x9E\x8A\xD4"
    "\x82\xAA\x82\xA9\x82\xA9\x82\xE8\x82\xDC\x82\xB7)";

// "(Tavorin)DEZUフルシステム(BBS自動編成機能)の処理を行います。"
inline constexpr const char kOrganizeBoards[] =
    "(Tavorin)DEZU\x83t\x83\x8B\x83V\x83X\x83\x65\x83\x80(BBS\x8E\xA9\x93\xAE\x95\xD2\x90\xAC\x8B@"
    "\x94\x5C)\x82\xCC\x8F\x88\x97\x9D\x82\xF0\x8Ds\x82\xA2\x82\xDC\x82\xB7\x81\x42";

}  // namespace tavorin::texts
