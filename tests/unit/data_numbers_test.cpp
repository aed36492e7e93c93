// The number grammar of the map and route files on text in memory, and the same grammar on a
// real file, where tokens and line ends straddle the 128-byte refills.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/number_text.h"
#include "failure/failure.h"

namespace pelgo {
namespace {

// A reader of the string's bytes; the string must outlive it.
NumberReader Text(const std::string& bytes) {
  return ReaderOfBytes("text", bytes.data(), bytes.size());
}

// Takes the bytes by Length and not up to a terminator. At the end of the text Length is 0, which
// gives an empty string.
std::string TokenText(const NumberToken& token) {
  return std::string(reinterpret_cast<const char*>(token.Text), static_cast<size_t>(token.Length));
}

// IoResult is global, and reads do nothing while it holds a failure, so one left by a test would
// silence the next test's reads.
class NumberTextTest : public ::testing::Test {
 protected:
  void SetUp() override { IoResult = 0; }
  void TearDown() override { IoResult = 0; }
};

struct NumberCase {
  std::string input;
  int16_t value;
  int failure;  // IoResult after the read
  int next;     // PeekChar after the read, -1 for end of file
};

// A number is first held to the signed 32-bit range, beyond which it fails with 106, and then cut
// to its low 16 bits: 65541 gives 65541 - 65536 = 5, and 2147483647, which is $7FFFFFFF, gives -1.
// The sign stands before the $, and a magnitude of $80000000 fits only with a minus. A failed read
// returns 0.
TEST_F(NumberTextTest, ReadNumberFollowsEveryRule) {
  // A token holds at most 32 characters, so 32 zeros fill one exactly, and a digit after them is
  // left for the next read.
  const std::string z32(32, '0');
  const NumberCase cases[] = {
      {"123", 123, 0, -1},
      {" \t\r\n\x01\x1f 42 x", 42, 0, ' '},
      {"+0120", 120, 0, -1},
      {"-5\r\n", -5, 0, '\r'},
      {"65535", -1, 0, -1},
      {"65536", 0, 0, -1},
      {"65541", 5, 0, -1},
      {"-32769", 32767, 0, -1},
      {"2147483647", -1, 0, -1},
      {"-2147483648", 0, 0, -1},
      {"2147483648", 0, 106, -1},
      {"-2147483649", 0, 106, -1},
      {"99999999999999999999", 0, 106, -1},
      {"$ff", 255, 0, -1},
      {"$1A2b", 0x1A2B, 0, -1},
      {"-$10", -16, 0, -1},
      {"+$0000000012", 18, 0, -1},
      {"$7FFFFFFF", -1, 0, -1},
      {"$80000000", 0, 106, -1},
      {"-$80000000", 0, 0, -1},
      {"-$80000001", 0, 106, -1},
      {"$100000000", 0, 106, -1},
      {"-$FFFFFFFF", 0, 106, -1},
      {"+", 0, 106, -1},
      {"-", 0, 106, -1},
      {"$", 0, 106, -1},
      {"-$", 0, 106, -1},
      {"$-5", 0, 106, -1},
      {"+-5", 0, 106, -1},
      {"5$", 0, 106, -1},
      {"12a", 0, 106, -1},
      {"1,2", 0, 106, -1},
      {"0x10", 0, 106, -1},
      {"$1g", 0, 106, -1},
      {"5\x7f", 0, 106, -1},
      {"\x80", 0, 106, -1},
      {"5\xff 6", 0, 106, ' '},
      // End of file and Ctrl-Z: 0 without a failure; Ctrl-Z is never consumed.
      {"", 0, 0, -1},
      {" \r\n ", 0, 0, -1},
      {"\x1a"
       "5",
       0, 0, 26},
      {"  \x1a 5", 0, 0, 26},
      {"7\x1a"
       "8",
       7, 0, 26},
      // The token ends after 32 characters; the 33rd starts the next one.
      {z32 + "7", 0, 0, '7'},
      {std::string(30, '0') + "12", 12, 0, -1},
      {std::string(31, '0') + "$1", 0, 106, '1'},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    IoResult = 0;
    NumberReader text = Text(c.input);
    EXPECT_EQ(ReadNumber(text), c.value);
    EXPECT_EQ(IoResult, c.failure);
    // Cleared so that the peek shows where the reader stands even after a failed read.
    IoResult = 0;
    EXPECT_EQ(PeekChar(text), c.next);
  }
}

// Ctrl-Z is looked at but never passed, neither by ReadNumber nor by SkipLine, so the 4 behind it
// and the whole next line stay out of reach and read as 0 without a failure.
TEST_F(NumberTextTest, CtrlZStopsEveryLaterRead) {
  const std::string bytes = "3 \x1a 4\r\n5\r\n";
  NumberReader text = Text(bytes);
  EXPECT_EQ(ReadNumber(text), 3);
  SkipLine(text);
  EXPECT_EQ(ReadNumber(text), 0);
  SkipLine(text);
  EXPECT_EQ(ReadNumber(text), 0);
  EXPECT_EQ(PeekChar(text), 26);
  EXPECT_EQ(IoResult, 0);
}

// The bad token "x" is consumed by the read that fails. The calls made while the failure waits
// move nothing, which is why the first read after it is cleared gives 5 and not 6.
TEST_F(NumberTextTest, AfterAFailureReadsDoNothingUntilTheCheck) {
  const std::string bytes = "x 5 6";
  NumberReader text = Text(bytes);
  EXPECT_EQ(ReadNumber(text), 0);
  EXPECT_EQ(IoResult, 106);
  EXPECT_EQ(ReadNumber(text), 0);
  SkipLine(text);
  EXPECT_EQ(IoResult, 106);
  EXPECT_EQ(TokenText(text.Token), "x") << "the failed token stays the last one read";
  IoResult = 0;  // what the check does
  EXPECT_EQ(ReadNumber(text), 5);
}

TEST_F(NumberTextTest, SkipLineEndsAtCrOrCrLfOnly) {
  // A lone LF counts as ordinary text here: "ab\nX\rY" is one line up to the CR, so Y comes next.
  // Of "\r\r\n" only the first CR is taken, and of "\r\n\n" only the first pair. Ctrl-Z stops the
  // skip and stays unread.
  const struct {
    std::string input;
    int next;
  } cases[] = {
      {"ab\rX", 'X'},    {"ab\r\nX", 'X'},          {"ab\nX\rY", 'Y'},  {"ab\n\nX\r\nY", 'Y'},
      {"\r\r\nX", '\r'}, {"\r\n\nX", '\n'},         {"ab\x1aX\rY", 26}, {"ab", -1},
      {"", -1},          {"12 any text\r\n7", '7'}, {"\x1a\r\nX", 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    NumberReader text = Text(c.input);
    SkipLine(text);
    EXPECT_EQ(PeekChar(text), c.next);
    EXPECT_EQ(IoResult, 0);
  }
}

TEST_F(NumberTextTest, TokensAndLinesAreThoseAnEditorShows) {
  const struct {
    std::string input;
    std::vector<std::string> tokens;  // every ReadNumber until the text ends; "" for none
    std::vector<int64_t> lines;       // the line each starts on
    int64_t last_line;                // the reader's line at the end
  } cases[] = {
      // LF, CR LF and a lone CR each end a line, wherever the reader meets them.
      {"1\n2\r\n3\r4\n\r5", {"1", "2", "3", "4", "5", ""}, {1, 2, 3, 4, 6, 6}, 6},
      {" \t+0120 $1a\r\n\r\n-7 ", {"+0120", "$1a", "-7", ""}, {1, 1, 3, 3}, 3},
      {std::string(33, '9') + "\n", {std::string(32, '9'), "9", ""}, {1, 1, 2}, 2},
      {"8\r\x1a\n9", {"8", ""}, {1, 2}, 2},
      {"", {""}, {1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    NumberReader text = Text(c.input);
    std::vector<std::string> tokens;
    std::vector<int64_t> lines;
    // The test comes after the read, so the empty token that marks the end is recorded too, with
    // the line on which the text ended.
    do {
      ReadNumber(text);
      IoResult = 0;  // tokens that are no numbers are read on all the same
      tokens.push_back(TokenText(text.Token));
      lines.push_back(text.Token.Line);
    } while (text.Token.Length > 0);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(text.Line, c.last_line);
  }
  // SkipLine passes over a lone LF, but the line count goes on.
  const std::string lf_only = "3\n5\n6\n";
  NumberReader text = Text(lf_only);
  EXPECT_EQ(ReadNumber(text), 3);
  SkipLine(text);
  EXPECT_EQ(PeekChar(text), -1);
  // SkipLine found no CR and ran to the end, passing the three LFs: 1 + 3 = 4.
  EXPECT_EQ(text.Line, 4);
}

TEST_F(NumberTextTest, AMalformedNumberIsDescribedByItsLineAndTokenAsRead) {
  const struct {
    std::string input;
    std::string detail;
  } cases[] = {
      {"1\r\n2\n\r 1O 5", "text line 4: malformed number \"1O\""},
      {"\r\r\n\n5\xff\x80\x7f", "text line 4: malformed number \"5\\xFF\\x80\\x7F\""},
      {"a\"b\\c", "text line 1: malformed number \"a\\\"b\\\\c\""},
      {std::string(40, 'x'), "text line 1: malformed number \"" + std::string(32, 'x') + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    IoResult = 0;
    NumberReader text = Text(c.input);
    while (IoResult == 0 && text.Pos < text.Size) ReadNumber(text);
    EXPECT_EQ(IoResult, 106);
    EXPECT_EQ(IoFailureDetail(), c.detail);
  }
}

TEST_F(NumberTextTest, ARangeFailureShowsTheValueAndHowTheFileWroteIt) {
  // When the file wrote the value in its plain decimal form, the value alone is shown. Otherwise
  // the token is quoted beside what it reads as: 65657 - 65536 = 121, and $79 is 7 * 16 + 9 = 121.
  const struct {
    std::string input;
    const char* what;
    std::string detail;
  } cases[] = {
      {"\r\n121", "map index", "text line 2: map index 121 is outside 0..120"},
      {"-1 x", "route count", "text line 1: route count -1 is outside 0..120"},
      {"65657", "address", "text line 1: address \"65657\" reads as 121, outside 0..120"},
      {"$79", "address", "text line 1: address \"$79\" reads as 121, outside 0..120"},
      {"+0121", "address", "text line 1: address \"+0121\" reads as 121, outside 0..120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    IoResult = 0;
    NumberReader text = Text(c.input);
    int16_t value = ReadNumber(text);
    // The read itself succeeds, since ReadNumber knows no limits. The caller compares the value
    // and reports it together with the token, which must still be the one the value came from.
    SetRangeFailure(text, text.Token, c.what, value, 120);
    EXPECT_EQ(IoResult, 201);
    EXPECT_EQ(IoFailureDetail(), c.detail);
  }
}

TEST_F(NumberTextTest, OnlyTheFirstFailureIsDescribed) {
  const std::string bytes = "x\r\n999";
  NumberReader text = Text(bytes);
  ReadNumber(text);
  // A failure already waits, so this one changes neither the number nor the text.
  SetRangeFailure(text, text.Token, "address", 999, 120);
  EXPECT_EQ(IoResult, 106);
  EXPECT_STREQ(IoFailureDetail(), "text line 1: malformed number \"x\"");
  IoResult = 0;  // what the check does
  DescribeIoFailure("no failure waits: dropped");
  SkipLine(text);
  int16_t value = ReadNumber(text);
  // This text replaces the earlier one, which shows that a new failure can be described once the
  // old one has been cleared.
  SetRangeFailure(text, text.Token, "address", value, 120);
  EXPECT_EQ(IoResult, 201);
  EXPECT_STREQ(IoFailureDetail(), "text line 2: address 999 is outside 0..120");
}

TEST_F(NumberTextTest, WriteNumberLineWritesPlainDecimalAndCrLf) {
  const struct {
    int16_t value;
    const char* text;
  } cases[] = {{0, "0\r\n"},   {5, "5\r\n"},         {120, "120\r\n"},
               {-1, "-1\r\n"}, {32767, "32767\r\n"}, {-32768, "-32768\r\n"}};
  for (const auto& c : cases) {
    char bytes[16];
    // 16 bytes are ample: the longest line, -32768 with its CR LF, takes 8.
    NumberWriter out = WriterOfBytes("out", bytes, sizeof bytes);
    WriteNumberLine(out, c.value);
    EXPECT_EQ(IoResult, 0);
    // The writer adds no terminator, so the text is cut at Pos, the number of bytes written.
    EXPECT_EQ(std::string(bytes, out.Pos), c.text);
  }
}

// The first line takes 4 of the 6 bytes and the second needs 5. It is refused whole, so Pos stays
// at 4 and no part of 120 is left behind.
TEST_F(NumberTextTest, ALineWithoutRoomIsDiskFullAndLaterLinesDoNothing) {
  char bytes[6];
  NumberWriter out = WriterOfBytes("out", bytes, sizeof bytes);
  WriteNumberLine(out, 17);
  WriteNumberLine(out, 120);
  EXPECT_EQ(IoResult, 101);
  EXPECT_STREQ(IoFailureDetail(), "out: cannot write: No space left on device");
  WriteNumberLine(out, 1);
  EXPECT_EQ(std::string(bytes, out.Pos), "17\r\n");
}

// The grammar on a real file, compared with the same grammar on the same bytes in memory.
class NumberFileTest : public NumberTextTest {
 protected:
  void SetUp() override {
    NumberTextTest::SetUp();
    char name[] = "/tmp/pelgo-numbers-XXXXXX";
    // mkstemp creates the file and opens it. Only the name is needed here, because Put and the
    // reader open the file by path.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    unlink(path_.c_str());
    NumberTextTest::TearDown();
  }
  void Put(const std::string& bytes) {
    // The file exists since SetUp, so it is only emptied; without O_TRUNC the tail of a longer
    // earlier case would remain.
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string path_;
};

TEST_F(NumberFileTest, TokensAndLineEndsStraddleTheRefills) {
  // 124 blanks put the next byte at position 125, so four more bytes fill the first 128: "12345"
  // is split as 1234 and 5, "4321" ends exactly at the buffer's end, and in "1 x\r\n" the CR is
  // byte 128 and its LF opens the next refill.
  const std::string blanks(124, ' ');
  const struct {
    const char* what;
    std::string input;
    bool skip_lines;              // SkipLine after every number, as the route file is read
    std::vector<int16_t> values;  // up to the stop
    int failure;                  // IoResult at the stop
  } cases[] = {
      {"token over bytes 125..129", blanks + " 12345 7", false, {12345, 7}, 0},
      {"token ends the buffer and the file", blanks + "4321", false, {4321}, 0},
      {"token ends the buffer, a Ctrl-Z opens the next", blanks + "1234\x1a 5", false, {1234}, 0},
      {"32-byte token over the refill",
       std::string(110, ' ') + std::string(32, '0') + "7",
       false,
       {0, 7},
       0},
      {"CR ends the buffer, its LF opens the next", blanks + "1 x\r\n2\r\n", true, {1, 2}, 0},
      {"lone CR ends the buffer", blanks + "1 x\r2\r\n", true, {1, 2}, 0},
      {"malformed token over the refill", blanks + "  1x2", false, {0}, 106},
      {"three buffers of records", std::string(300, '\n') + "5 6\r\n7", true, {5, 7}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.input);
    TextFile file;
    NumberReader from_file = OpenNumberText(file, path_.c_str());
    ASSERT_EQ(IoResult, 0);
    NumberReader in_memory = Text(c.input);
    std::vector<int16_t> values;
    int failure = 0;
    // Both readers advance in step over the same bytes, and the one in memory, which has no
    // refills, says what is right.
    for (;;) {
      int16_t want = ReadNumber(in_memory);
      failure = IoResult;
      // The readers share one IoResult, so the first one's failure is noted and cleared before the
      // second reads; otherwise the second would do nothing.
      IoResult = 0;
      int16_t got = ReadNumber(from_file);
      EXPECT_EQ(IoResult, failure);
      IoResult = 0;
      EXPECT_EQ(got, want);
      EXPECT_EQ(TokenText(from_file.Token), TokenText(in_memory.Token));
      EXPECT_EQ(from_file.Token.Line, in_memory.Token.Line);
      if (in_memory.Token.Length == 0) break;
      // Stored before the failure is looked at, which is why the malformed case expects a value
      // list of {0}.
      values.push_back(want);
      if (failure != 0) break;
      if (c.skip_lines) SkipLine(in_memory);
      if (c.skip_lines) SkipLine(from_file);
      EXPECT_EQ(PeekChar(from_file), PeekChar(in_memory));
      EXPECT_EQ(from_file.Line, in_memory.Line);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(failure, c.failure);
    CloseNumberText(from_file);
    EXPECT_EQ(IoResult, 0);
  }
}

TEST_F(NumberFileTest, AReadFailureInsideATokenGivesZero) {
  // 126 blanks and "12" fill the first 128 bytes, so "34" can come only from a second read of the
  // file.
  Put(std::string(126, ' ') + "1234");
  TextFile file;
  NumberReader text = OpenNumberText(file, path_.c_str());
  ASSERT_EQ(PeekChar(text), ' ') << "the first 128 bytes are held";
  // Opened for writing only, so reading from it fails with EBADF.
  int unreadable = open("/dev/null", O_WRONLY);
  dup2(unreadable, file.Fd);  // the next refill fails
  close(unreadable);
  // The half token "12" is a proper number, but it must not be returned as if it were whole.
  EXPECT_EQ(ReadNumber(text), 0);
  EXPECT_EQ(IoResult, FailureNumberFromErrno(EBADF));
  EXPECT_EQ(TokenText(text.Token), "12");
  EXPECT_EQ(IoFailureDetail(), path_ + " line 1: cannot read: " + strerror(EBADF));
  IoResult = 0;
  CloseNumberText(text);
  IoResult = 0;
}

}  // namespace
}  // namespace pelgo
