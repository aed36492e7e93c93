// The number rules of the map and route files, on in-memory descriptors.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "data/text_file.h"

namespace pelgo {
namespace {

int MemoryFd(const std::string& bytes) {
  int fd = memfd_create("text", 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// A reader over the given bytes; closed by the test's CloseFile.
TextFile Reader(const std::string& bytes) {
  TextFile f;
  f.Fd = MemoryFd(bytes);
  return f;
}

TextFile Writer(int fd) {
  TextFile f;
  f.Fd = fd;
  f.Writing = true;
  return f;
}

std::string Contents(int fd) {
  struct stat st;
  fstat(fd, &st);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), st.st_size);
  return bytes;
}

class TextFileTest : public ::testing::Test {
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

TEST_F(TextFileTest, ReadNumberFollowsEveryRule) {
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
    TextFile f = Reader(c.input);
    EXPECT_EQ(ReadNumber(f), c.value);
    EXPECT_EQ(IoResult, c.failure);
    IoResult = 0;
    EXPECT_EQ(PeekChar(f), c.next);
    CloseFile(f);
  }
}

TEST_F(TextFileTest, CtrlZStopsEveryLaterRead) {
  TextFile f = Reader("3 \x1a 4\r\n5\r\n");
  EXPECT_EQ(ReadNumber(f), 3);
  SkipLine(f);
  EXPECT_EQ(ReadNumber(f), 0);
  SkipLine(f);
  EXPECT_EQ(ReadNumber(f), 0);
  EXPECT_EQ(PeekChar(f), 26);
  EXPECT_EQ(IoResult, 0);
  CloseFile(f);
}

TEST_F(TextFileTest, AfterAFailureReadsDoNothingUntilTheCheck) {
  TextFile f = Reader("x 5 6");
  EXPECT_EQ(ReadNumber(f), 0);
  EXPECT_EQ(IoResult, 106);
  EXPECT_EQ(ReadNumber(f), 0);
  SkipLine(f);
  EXPECT_EQ(IoResult, 106);
  IoResult = 0;  // what the check does
  EXPECT_EQ(ReadNumber(f), 5);
  CloseFile(f);
}

TEST_F(TextFileTest, SkipLineEndsAtCrOrCrLfOnly) {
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
    TextFile f = Reader(c.input);
    SkipLine(f);
    EXPECT_EQ(PeekChar(f), c.next);
    EXPECT_EQ(IoResult, 0);
    CloseFile(f);
  }
}

TEST_F(TextFileTest, WriteNumberLineWritesPlainDecimalAndCrLf) {
  const struct {
    int16_t value;
    const char* text;
  } cases[] = {{0, "0\r\n"},   {5, "5\r\n"},         {120, "120\r\n"},
               {-1, "-1\r\n"}, {32767, "32767\r\n"}, {-32768, "-32768\r\n"}};
  for (const auto& c : cases) {
    int fd = memfd_create("out", 0);
    TextFile f = Writer(fd);
    WriteNumberLine(f, c.value);
    EXPECT_EQ(Contents(fd), "") << "held in the buffer until it is full";
    // Flush by filling the buffer exactly.
    std::string filler(kTextBufferSize - strlen(c.text), 'F');
    WriteBytes(f, filler.data(), filler.size());
    EXPECT_EQ(Contents(fd), c.text + filler);
    close(fd);
  }
}

TEST_F(TextFileTest, WriteFailureSurfacesWhenTheBufferFills) {
  TextFile f = Writer(open("/dev/full", O_WRONLY));
  ASSERT_GE(f.Fd, 0);
  std::string line(9, '1');
  line += "\r\n";
  int lines = 0;
  while (IoResult == 0 && lines < 100) {
    WriteBytes(f, line.data(), line.size());
    ++lines;
  }
  EXPECT_EQ(IoResult, 101);
  EXPECT_EQ(lines, kTextBufferSize / 11 + 1) << "the line that filled 128 bytes";
  EXPECT_LT(f.Fd, 0) << "a failed writer is abandoned at once";
  WriteBytes(f, line.data(), line.size());  // does nothing, and must not crash
  EXPECT_EQ(IoResult, 101);
}

TEST_F(TextFileTest, HostErrorsMapToFailureNumbers) {
  const struct {
    int err;
    int failure;
  } cases[] = {{ENOENT, 2},  {EMFILE, 4},   {ENFILE, 4},      {EACCES, 5},
               {EPERM, 5},   {ENOSPC, 101}, {EFBIG, 101},     {EDQUOT, 101},
               {EROFS, 150}, {EIO, 162},    {EISDIR, EISDIR}, {ENOTDIR, ENOTDIR}};
  for (const auto& c : cases) EXPECT_EQ(FailureNumberFromErrno(c.err), c.failure) << c.err;
}

}  // namespace
}  // namespace pelgo
