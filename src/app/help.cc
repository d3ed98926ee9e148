// The help and version texts. The option list here follows the option table
// of the dispatch; the version comes from the build (the project's version).

#include "app/help.h"

#include "store/console.h"

#ifndef TAVORIN_VERSION
// Stands in when the build passes no version, so the file still compiles and --version prints
// "tavorin 0.0.0". A definition from the build wins because of the #ifndef. It has to expand to a
// string literal, quotes included: PrintVersion passes it for a %s, and a bare 1.2.3 would not
// compile.
#define TAVORIN_VERSION "0.0.0"
#endif

namespace tavorin {

namespace {

// This is one string: the compiler joins the adjacent literals, so each line needs its own \n or
// it runs into the next. Nothing here is built from the code, so an option, exit status or file
// name that changes must be changed here by hand as well. -C has two entries because its meaning
// depends on --image: alone it names a directory of the machine, after --image one inside the disk
// image. Keep new text to ASCII, because the console writes it either as it stands or through the
// CP932 to UTF-8 filter.
constexpr const char kHelp[] =
    "Usage: tavorin [-C DIR] [-q] [-v] [--lang en|ja] OPTION\n"
    "       tavorin --image FILE [--partition N] [-C DIR] [other options] OPTION\n"
    "       tavorin --help | --version\n"
    "\n"
    "Checks and repairs the data files of a Tavorin bulletin-board host: the\n"
    "directory sysdat below the current directory. The tool rewrites the host's\n"
    "fixed-size records in place; every byte it does not own is written back as\n"
    "it was read.\n"
    "\n"
    "Work on a copy: keep a copy of sysdat before every run, and copy the files\n"
    "back only while the host is not running.\n"
    "\n"
    "Options (one per run, the first argument after those that come before it;\n"
    "an option is recognised by its leading characters, so -MBIX runs -MBI;\n"
    "case matters):\n"
    "  -MBI       build the board search index files (ix)b000 to (ix)b150\n"
    "  -RBC       repair the boards: relink every board's message chain, delete\n"
    "             duplicated messages, rewrite the summaries (twice), then -MBI\n"
    "  -RFC       repair the file areas (FSW) in the same way\n"
    "  -RMC       repair the mail: relink every user's mail chain and recount\n"
    "             the users' mail fields\n"
    "  -CL<n>     delete the newest n lines of the log (-CL20, no space)\n"
    "  -MMU       monthly maintenance, once per calendar month: roll the monthly\n"
    "             counters over, rank the boards, assign the automatic boards\n"
    "  -CHK       check the host and change nothing; status 0 clean, 4 damage\n"
    "             found, 1 a repair could not work\n"
    "  (none)     print the host's own usage text\n"
    "\n"
    "Before the option:\n"
    "  -C DIR     work on DIR/sysdat as if started in DIR\n"
    "  -q         no row per record; on a terminal a progress line on stderr\n"
    "  -v         the summary line on stderr wherever it goes (by default only\n"
    "             on a terminal, and not with -q)\n"
    "  --lang en  every message in English, as UTF-8 (ja: the host's Japanese)\n"
    "  --image FILE\n"
    "             work in place on the host inside the PC-98 disk image FILE: HDI,\n"
    "             NHD, FDI, a raw floppy or hard-disk image, a CF card's dump or a\n"
    "             block device, with a PC-98 partition table, a master boot record\n"
    "             or none, and FAT12, FAT16 or FAT32 volumes. Without -C the host\n"
    "             is the one directory holding sysdat/(tw)sysd (any case) up to 4\n"
    "             levels below the root of any volume; stderr names it. None, or\n"
    "             several, is an error (status 1). Damaged cluster chains of the\n"
    "             host's files end the run before anything is written (status 1).\n"
    "             -CHK opens FILE for reading only. The lock is taken on FILE.\n"
    "  --partition N\n"
    "             with --image: use partition N only (from 1, in table order)\n"
    "  -C DIR     after --image: the directory inside the image that holds sysdat,\n"
    "             from the volume's root, either slash, any case\n"
    "\n"
    "  --help     print this help\n"
    "  --version  print the version\n"
    "\n"
    "Exit status:\n"
    "  0  the command completed (also the usage text, and -MMU when this month's\n"
    "     maintenance was already done)\n"
    "  1  the command could not work (a missing or damaged file, no count for\n"
    "     -CL), a file could not be written or read, DIR could not be entered,\n"
    "     or standard output went away before the end (the command completed)\n"
    "  2  unrecognised option, or a language not spoken\n"
    "  4  -CHK found damage\n"
    "\n"
    "Files, in sysdat below the current directory (or DIR):\n"
    "  (tw)sysd   system file: counters, stamps, board and file-area records\n"
    "  (tw)bbst   board message headers\n"
    "  (tw)fswt   file-area (FSW) entry headers\n"
    "  (tw)mail   mail headers\n"
    "  (tw)user   user records\n"
    "  (tw)urec   the log\n"
    "  (ix)b000 to (ix)b150\n"
    "             board search index files, created by -MBI and -RBC if missing\n"
    "  (tv)undo   the undo journal of -MMU, present only while it runs\n"
    "\n"
    "Output is the host's Shift-JIS Japanese. On a terminal whose locale uses\n"
    "UTF-8 it is converted to UTF-8; to a pipe, a file or another terminal it is\n"
    "written unchanged. What the tool adds (the file and cause of a failure, a\n"
    "summary, the progress line) goes to standard error in English.\n"
    "\n"
    "Environment:\n"
    "  TAVORIN_LANG     en or ja, as --lang gives it; the argument wins\n"
    "  TAVORIN_CHARSET  CP932 writes the Shift-JIS bytes unchanged, UTF-8\n"
    "                   converts them, wherever the output goes\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "                   the locale whose character set decides for a terminal\n"
    "\n"
    "Examples:\n"
    "  cp -a /srv/host /tmp/host-copy && tavorin -C /tmp/host-copy -RBC\n"
    "  tavorin --image bbs.hdi -CHK\n"
    "  tavorin --image bbs.hdi --partition 2 -C /BBS -RBC\n"
    "  tavorin -CL20 | iconv -f CP932 -t UTF-8 > trim.log\n";

}  // namespace

// The text goes in as the value of %s and not as the format, so a percent sign added to the help
// later prints as itself and is not read as a conversion. The format adds no line feed; the one
// that ends kHelp closes the last example.
void PrintHelp() { Print("%s", kHelp); }

// Two versions print here, and they change separately: the tool's own, which the build sets, and
// the one inside kHostBanner, which belongs to the host whose files the tool works on. With the
// fallback version the output is "tavorin 0.0.0" and, on the next line, "for the data files of
// Tavorin Version 0.70".
void PrintVersion() { Print("tavorin %s\nfor the data files of %s\n", TAVORIN_VERSION, kHostBanner); }

}  // namespace tavorin
