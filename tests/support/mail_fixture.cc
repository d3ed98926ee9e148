/*
 * Builds the mail repair's system and mail files as byte images in memory, applies the edits
 * expected of a repair, and compares file snapshots. Images start as filler and are set field by
 * field through the program's layouts, so a stray write by a command shows up as a difference.
 * SetLinks and SetUserFields write into an image that must already hold the record. Nothing here
 * touches the disk; the caller moves images and snapshots to and from it.
 */
#include "support/mail_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "store/catalogue.h"
#include "support/run.h"

namespace tavorin::test::mail {

namespace {

// The span points into `file` itself, so setting a field through it changes the image, and it is
// invalid once the vector is resized. PutRecord grows a short file; this throws instead, so a
// wrong number cannot lengthen the image.
std::span<std::uint8_t> RecordIn(Bytes& file, const RecordKind& kind, std::uint32_t number) {
  std::uint64_t offset = RecordOffset(kind, number);
  if (file.size() < offset + kind.size) throw std::logic_error("record lies outside the file");
  return std::span<std::uint8_t>(file).subspan(offset, kind.size);
}

}  // namespace

MailTitleImage MailHeader(const TestMail& mail) {
  MailTitleImage header = FilledImage<mail_title::kSize>();
  Set(header, mail_title::FromUserNo, mail.from);
  Set(header, mail_title::ToUserNo, mail.to);
  Set(header, mail_title::MarkFlag, mail.mark);
  Set(header, mail_title::MailStatus, mail.status);
  return header;
}

Bytes MailSystemFile(std::uint16_t user_count, std::uint32_t mail_total) {
  Bytes file = Filled(kSystemFileSize);
  Set(RecordIn(file, kinds::kUserInfo, 0), user_info::UserCount, user_count);
  Set(RecordIn(file, kinds::kMailInfo, 0), mail_info::MailTitleTotal, mail_total);
  return file;
}

Bytes MailFile(std::uint32_t slots, std::span<const TestMail> mails) {
  Bytes file = Filled(std::size_t{mail_title::kSize} * slots);
  for (const TestMail& mail : mails) {
    // Checked first because PutRecord would grow the file for a number beyond `slots`. It places a
    // whole header, so of two mails with the same number the later one stands.
    if (mail.title_no == 0 || mail.title_no > slots) throw std::logic_error("mail outside file");
    PutRecord(file, kinds::kMailTitle, mail.title_no, MailHeader(mail));
  }
  return file;
}

void SetLinks(Bytes& mail_file, const MailLinks& links) {
  std::span<std::uint8_t> header = RecordIn(mail_file, kinds::kMailTitle, links.title_no);
  Set(header, mail_title::FromPrevTitleNo, links.from_prev);
  Set(header, mail_title::FromNextTitleNo, links.from_next);
  Set(header, mail_title::ToPrevTitleNo, links.to_prev);
  Set(header, mail_title::ToNextTitleNo, links.to_next);
}

void SetUserFields(Bytes& user_file, const UserMailFields& fields) {
  std::span<std::uint8_t> record = RecordIn(user_file, kinds::kUserRecord, fields.user);
  Set(record, user_record::MailFirstTitleNo, fields.first);
  Set(record, user_record::MailLastTitleNo, fields.last);
  Set(record, user_record::MailMarkTitleNo, fields.mark);
  Set(record, user_record::MailToCount, fields.to_count);
  Set(record, user_record::MailFromCount, fields.from_count);
}

// Title numbers are padded on the left to seven places and user numbers to four, so user 12 prints
// as two spaces and 12. A longer number widens the line and is not cut.
std::string MailLine(std::uint32_t title_no, std::uint32_t total, std::uint16_t from,
                     std::uint16_t to) {
  char left[64];
  char right[16];
  std::snprintf(left, sizeof left, "%7lu/%7lu:%4u", static_cast<unsigned long>(title_no),
                static_cast<unsigned long>(total), static_cast<unsigned>(from));
  std::snprintf(right, sizeof right, "%4u\n", static_cast<unsigned>(to));
  static const std::string arrow = Sjis("→");
  return left + arrow + right;
}

void ExpectSameFiles(const std::map<std::string, Bytes>& actual,
                     const std::map<std::string, Bytes>& expected) {
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      ADD_FAILURE() << name << " is missing";
      continue;
    }
    const Bytes& got = found->second;
    EXPECT_EQ(got.size(), bytes.size()) << name << " has another length";
    // Only the shared length is walked: for 10 bytes against 8, bytes 0 to 7 are compared and the
    // length check above reports the rest.
    std::size_t common = std::min(got.size(), bytes.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (got[i] == bytes[i]) continue;
      ADD_FAILURE() << name << " differs first at byte " << i << ": "
                    << static_cast<unsigned>(got[i]) << " instead of "
                    << static_cast<unsigned>(bytes[i]);
      break;
    }
  }
  for (const auto& entry : actual) {
    EXPECT_TRUE(expected.contains(entry.first)) << entry.first << " was not expected";
  }
}

}  // namespace tavorin::test::mail
