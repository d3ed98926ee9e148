#pragma once

// What the check prints, as the Shift-JIS bytes of the host's console. The
// Japanese text of each is given beside it.

namespace tavorin::check_texts {

// "(Tavorin)%s %3u: リンクが変わるヘッダ %lu件"
// (headers of the area whose links would change)
inline constexpr const char kHeaderLinks[] =
    "(Tavorin)%s %3u: \x83\x8A\x83\x93\x83N\x82\xAA\x95\xCF\x82\xED\x82\xE9\x83w\x83\x62"
    "\x83_ %lu\x8C\x8F";

// "(Tavorin)%s %3u: 重複のため削除されるヘッダ No.%lu"
// (a header that would be deleted as a duplicate)
inline constexpr const char kDuplicate[] =
    "(Tavorin)%s %3u: \x8F\x64\x95\xA1\x82\xCC\x82\xBD\x82\xDF\x8D\xED\x8F\x9C\x82\xB3"
    "\x82\xEA\x82\xE9\x83w\x83\x62\x83_ No.%lu";

// "(Tavorin)%s %3u: %s 記録値 %lu 計算値 %lu"
// (a summary field, stored and computed)
inline constexpr const char kStoredComputed[] =
    "(Tavorin)%s %3u: %s \x8BL\x98^\x92l %lu \x8Cv\x8EZ\x92l %lu";

// "(Tavorin)BBS %3u: 検索用情報 %s の作成が必要です"
// (the board's index file would be created)
inline constexpr const char kIndexCreated[] =
    "(Tavorin)BBS %3u: \x8C\x9F\x8D\xF5\x97p\x8F\xEE\x95\xF1 %s \x82\xCC\x8D\xEC\x90\xAC"
    "\x82\xAA\x95K\x97v\x82\xC5\x82\xB7";

// "(Tavorin)BBS %3u: 検索用情報 %s の更新が必要です"
// (the board's index file would change)
inline constexpr const char kIndexChanged[] =
    "(Tavorin)BBS %3u: \x8C\x9F\x8D\xF5\x97p\x8F\xEE\x95\xF1 %s \x82\xCC\x8DX\x90V\x82"
    "\xAA\x95K\x97v\x82\xC5\x82\xB7";

// "ユーザー"
// (a user, as the findings name one)
inline constexpr const char kUserLabel[] =
    "\x83\x86\x81[\x83U\x81[";

// "(Tavorin)ユーザー %4u: リンクが変わるメール %lu件"
// (the user's mails whose links would change)
inline constexpr const char kUserMailLinks[] =
    "(Tavorin)\x83\x86\x81[\x83U\x81[ %4u: \x83\x8A\x83\x93\x83N\x82\xAA\x95\xCF\x82\xED"
    "\x82\xE9\x83\x81\x81[\x83\x8B %lu\x8C\x8F";

// "(Tavorin)中断された月次ﾒﾝﾃﾅﾝｽのジャーナル %s があります。ほかの処理の前に -MMU を実行してください。"
// (a journal of an interrupted monthly run; run -MMU before anything else)
inline constexpr const char kJournalLeft[] =
    "(Tavorin)\x92\x86\x92\x66\x82\xB3\x82\xEA\x82\xBD\x8C\x8E\x8E\x9F\xD2\xDD\xC3\xC5"
    "\xDD\xBD\x82\xCC\x83W\x83\x83\x81[\x83i\x83\x8B %s \x82\xAA\x82\xA0\x82\xE8\x82\xDC"
    "\x82\xB7\x81\x42\x82\xD9\x82\xA9\x82\xCC\x8F\x88\x97\x9D\x82\xCC\x91O\x82\xC9 -MMU "
    "\x82\xF0\x8E\xC0\x8Ds\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42";

// "(Tavorin)%s の変更が必要です"
// (the file would change)
inline constexpr const char kFileChanged[] =
    "(Tavorin)%s \x82\xCC\x95\xCF\x8DX\x82\xAA\x95K\x97v\x82\xC5\x82\xB7";

// "(Tavorin)注意: %s の %s %lu はファイルの末尾を越えています(%lu件分)。"
// (note: the count reaches past the end of the file (which holds so many records))
inline constexpr const char kTotalPastEnd[] =
    "(Tavorin)\x92\x8D\x88\xD3: %s \x82\xCC %s %lu \x82\xCD\x83t\x83@\x83\x43\x83\x8B\x82"
    "\xCC\x96\x96\x94\xF6\x82\xF0\x89z\x82\xA6\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%lu\x8C"
    "\x8F\x95\xAA)\x81\x42";

// "(Tavorin)注意: %s に範囲外の AreaNo を持つヘッダが %lu件あります(最初は No.%lu)。"
// (note: headers with an AreaNo past the last area (and the first of them))
inline constexpr const char kAreaPastLast[] =
    "(Tavorin)\x92\x8D\x88\xD3: %s \x82\xC9\x94\xCD\x88\xCD\x8AO\x82\xCC AreaNo \x82\xF0"
    "\x8E\x9D\x82\xC2\x83w\x83\x62\x83_\x82\xAA %lu\x8C\x8F\x82\xA0\x82\xE8\x82\xDC\x82"
    "\xB7(\x8D\xC5\x8F\x89\x82\xCD No.%lu)\x81\x42";

// "(Tavorin)注意: %s は %s の途中で切れています(%lu バイト不足)。"
// (note: the file is cut inside this record or section (so many bytes missing))
inline constexpr const char kFileCut[] =
    "(Tavorin)\x92\x8D\x88\xD3: %s \x82\xCD %s \x82\xCC\x93r\x92\x86\x82\xC5\x90\xD8\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB7(%lu \x83o\x83\x43\x83g\x95s\x91\xAB)\x81\x42";

// "(Tavorin)%s: %lu件"
// (the count of one kind of finding)
inline constexpr const char kKindCount[] =
    "(Tavorin)%s: %lu\x8C\x8F";

// "リンクが変わるヘッダ"
// (headers whose links would change)
inline constexpr const char kKindHeaderLinks[] =
    "\x83\x8A\x83\x93\x83N\x82\xAA\x95\xCF\x82\xED\x82\xE9\x83w\x83\x62\x83_";

// "重複のため削除されるヘッダ"
// (headers deleted as duplicates)
inline constexpr const char kKindDuplicates[] =
    "\x8F\x64\x95\xA1\x82\xCC\x82\xBD\x82\xDF\x8D\xED\x8F\x9C\x82\xB3\x82\xEA\x82\xE9\x83"
    "w\x83\x62\x83_";

// "集計値の誤り"
// (wrong summary values)
inline constexpr const char kKindSummaries[] =
    "\x8FW\x8Cv\x92l\x82\xCC\x8C\xEB\x82\xE8";

// "検索用情報ファイル"
// (index files)
inline constexpr const char kKindIndexFiles[] =
    "\x8C\x9F\x8D\xF5\x97p\x8F\xEE\x95\xF1\x83t\x83@\x83\x43\x83\x8B";

// "メール関連データの誤り"
// (wrong mail data of users)
inline constexpr const char kKindUserFields[] =
    "\x83\x81\x81[\x83\x8B\x8A\xD6\x98\x41\x83\x66\x81[\x83^\x82\xCC\x8C\xEB\x82\xE8";

// "リンクが変わるメール"
// (mails whose links would change)
inline constexpr const char kKindMailLinks[] =
    "\x83\x8A\x83\x93\x83N\x82\xAA\x95\xCF\x82\xED\x82\xE9\x83\x81\x81[\x83\x8B";

// "中断された月次ﾒﾝﾃﾅﾝｽ"
// (interrupted monthly maintenance)
inline constexpr const char kKindJournal[] =
    "\x92\x86\x92\x66\x82\xB3\x82\xEA\x82\xBD\x8C\x8E\x8E\x9F\xD2\xDD\xC3\xC5\xDD\xBD";

// "その他の変更"
// (other changes)
inline constexpr const char kKindOther[] =
    "\x82\xBB\x82\xCC\x91\xBC\x82\xCC\x95\xCF\x8DX";

// "(Tavorin)損傷は見つかりませんでした。"
// (no damage found)
inline constexpr const char kNoDamage[] =
    "(Tavorin)\x91\xB9\x8F\x9D\x82\xCD\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9"
    "\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42";

// "(Tavorin)%lu件の損傷が見つかりました。%s で修復できます。"
// (so many findings, and the options that repair them)
inline constexpr const char kDamageFound[] =
    "(Tavorin)%lu\x8C\x8F\x82\xCC\x91\xB9\x8F\x9D\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8"
    "\x82\xDC\x82\xB5\x82\xBD\x81\x42%s \x82\xC5\x8F\x43\x95\x9C\x82\xC5\x82\xAB\x82\xDC"
    "\x82\xB7\x81\x42";

// "(Tavorin)Error > %s を完了できません。"
// (these repairs cannot complete)
inline constexpr const char kCannotComplete[] =
    "(Tavorin)Error > %s \x82\xF0\x8A\xAE\x97\xB9\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"
    "\x81\x42";

// "どのオプションでも修復されない注意が %lu件あります。"
// (so many notes that no option repairs; ends the last line when there are any)
inline constexpr const char kNotesCounted[] =
    "\x82\xC7\x82\xCC\x83I\x83v\x83V\x83\x87\x83\x93\x82\xC5\x82\xE0\x8F\x43\x95\x9C\x82"
    "\xB3\x82\xEA\x82\xC8\x82\xA2\x92\x8D\x88\xD3\x82\xAA %lu\x8C\x8F\x82\xA0\x82\xE8\x82"
    "\xDC\x82\xB7\x81\x42";

}  // namespace tavorin::check_texts
