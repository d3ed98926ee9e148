#pragma once

// Words for the captions and log lines of synthetic hosts, as the Shift-JIS
// bytes that the host stores. Each byte is escaped, so that no escape runs on
// into a following letter; the UTF-8 spelling is beside each word.

namespace tavorin::tools::words {

inline constexpr const char* kTopics[] = {
    "\x96\x7B\x93\xFA\x82\xCC\x98\x62\x91\xE8",                          // 本日の話題
    "\x83\x70\x83\x5C\x83\x52\x83\x93\x92\xCA\x90\x4D",                  // パソコン通信
    "\x8E\xBF\x96\xE2\x82\xC5\x82\xB7",                                  // 質問です
    "\x82\xA8\x92\x6D\x82\xE7\x82\xB9",                                  // お知らせ
    "\x8F\x89\x82\xDF\x82\xDC\x82\xB5\x82\xC4",                          // 初めまして
    "\x82\x6F\x82\x62\x82\x58\x82\x57\x82\x4F\x82\x50",                  // ＰＣ９８０１
    "\x8E\x47\x92\x6B",                                                  // 雑談
    "\x8D\xA1\x93\xFA\x82\xCC\x93\x56\x8B\x43",                          // 今日の天気
    "\x89\xB9\x8A\x79\x82\xCC\x98\x62",                                  // 音楽の話
    "\x96\xEC\x8B\x85\x82\xCC\x8C\x8B\x89\xCA",                          // 野球の結果
    "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7E\x83\x93\x83\x4F",          // プログラミング
    "\x83\x82\x83\x66\x83\x80\x82\xCC\x90\xDD\x92\xE8",                  // モデムの設定
    "\x93\xC7\x8F\x91\x8A\xB4\x91\x7A\x95\xB6",                          // 読書感想文
    "\x97\xB7\x8D\x73\x8B\x4C",                                          // 旅行記
    "\x97\xBF\x97\x9D\x82\xCC\x83\x8C\x83\x56\x83\x73",                  // 料理のレシピ
    "\x8F\xEE\x95\xF1\x8B\x81\x82\xDE",                                  // 情報求む
    "\x94\x84\x82\xE8\x82\xDC\x82\xB7",                                  // 売ります
    "\x94\x83\x82\xA2\x82\xDC\x82\xB7",                                  // 買います
    "\x83\x49\x83\x74\x89\xEF",                                          // オフ会
    "\x8E\xA9\x8C\xC8\x8F\xD0\x89\xEE",                                  // 自己紹介
    "\x96\xBE\x93\xFA\x82\xCC\x97\x5C\x92\xE8",                          // 明日の予定
    "\x83\x41\x83\x6A\x83\x81",                                          // アニメ
    "\x89\x66\x89\xE6\x82\xCC\x98\x62",                                  // 映画の話
    "\x83\x74\x83\x8A\x81\x5B\x83\x5C\x83\x74\x83\x67\x8F\xD0\x89\xEE",  // フリーソフト紹介
    "\x83\x6F\x83\x4F\x95\xF1\x8D\x90",                                  // バグ報告
    "\x97\x76\x96\x5D",                                                  // 要望
    "\xC3\xBD\xC4",                                                      // ﾃｽﾄ
    "\xD2\xDD\xC3\xC5\xDD\xBD",                                          // ﾒﾝﾃﾅﾝｽ
};

inline constexpr const char* kPrefixes[] = {
    "Re:",
    "\x81\x79\x8D\x90\x92\x6D\x81\x7A",  // 【告知】
    "\x81\x79\x8E\xBF\x96\xE2\x81\x7A",  // 【質問】
    "\x81\x79\x8F\x64\x97\x76\x81\x7A",  // 【重要】
};

inline constexpr const char* kSuffixes[] = {
    "\x82\xC9\x82\xC2\x82\xA2\x82\xC4",  // について
    "\x82\xCC\x8C\x8F",                  // の件
    "\x82\xC5\x82\xB7\x82\xA9\x81\x48",  // ですか？
    "\x81\x69\x91\xB1\x82\xAB\x81\x6A",  // （続き）
    "\x8D\xC4\x82\xD1",                  // 再び
};

inline constexpr const char* kLogActions[] = {
    "\x83\x8D\x83\x4F\x83\x43\x83\x93",                  // ログイン
    "\x83\x8D\x83\x4F\x83\x41\x83\x45\x83\x67",          // ログアウト
    "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD",                  // 書き込み
    "\x83\x5F\x83\x45\x83\x93\x83\x8D\x81\x5B\x83\x68",  // ダウンロード
};

}  // namespace tavorin::tools::words
