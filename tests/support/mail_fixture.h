#pragma once

// Builds the three files the mail chain repair works on, byte by byte through
// the program's layouts, and applies to copies of them the edits a repair is
// meant to make. Every byte that no test sets is filler, and a filler header
// is no live mail.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "store/records.h"
#include "support/host.h"

namespace tavorin::test::mail {

struct TestMail {
  std::uint32_t title_no;
  std::uint16_t from;
  std::uint16_t to;
  std::uint16_t mark = 0;
  std::uint8_t status = 1;
};

// The links a chained mail ends with.
struct MailLinks {
  std::uint32_t title_no;
  std::uint32_t from_prev;
  std::uint32_t from_next;
  std::uint32_t to_prev;
  std::uint32_t to_next;
};

// The mail fields a user record ends with.
struct UserMailFields {
  std::uint16_t user;
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t mark;
  std::uint16_t to_count;
  std::uint16_t from_count;
};

// A filler header with the parties, mark flag and status set.
MailTitleImage MailHeader(const TestMail& mail);

// A system file of filler with UserCount and MailTitleTotal set.
Bytes MailSystemFile(std::uint16_t user_count, std::uint32_t mail_total);

// A mail file of `slots` filler slots with the given mails placed in them.
Bytes MailFile(std::uint32_t slots, std::span<const TestMail> mails);

// A user file of `size` filler bytes.
inline Bytes UserFile(std::size_t size) { return Filled(size); }
inline constexpr std::size_t UserFileSize(std::uint32_t last_user) {
  return std::size_t{user_record::kSize} * (last_user + 1);
}

void SetLinks(Bytes& mail_file, const MailLinks& links);
void SetUserFields(Bytes& user_file, const UserMailFields& fields);

// The exact progress line of one chained mail, as printed.
std::string MailLine(std::uint32_t title_no, std::uint32_t total, std::uint16_t from,
                     std::uint16_t to);

// Compares two snapshots file by file and names the first differing byte.
void ExpectSameFiles(const std::map<std::string, Bytes>& actual,
                     const std::map<std::string, Bytes>& expected);

}  // namespace tavorin::test::mail
