// The buffered text file: the 128-byte write buffer, write failures, and host errors.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "data/number_text.h"
#include "data/text_file.h"
#include "failure/failure.h"

namespace pelgo {
namespace {

// A writer on a real file of its own, removed at the end of the test.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IoResult = 0;
    char name[] = "/tmp/pelgo-text-XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    // The name is removed at once; the file lives on through its open descriptors and vanishes
    // when the last one closes.
    unlink(name);
  }
  void TearDown() override {
    IoResult = 0;
    if (fd_ >= 0) close(fd_);
  }
  // The writer gets a duplicate descriptor, so it can be closed or abandoned while fd_ stays open
  // for reading back. Duplicates share one file position.
  TextFile Writer() {
    TextFile f;
    f.Fd = dup(fd_);
    f.Writing = true;
    f.Name = "out";
    return f;
  }
  std::string Contents() const {
    struct stat st;
    fstat(fd_, &st);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    // pread takes its own offset and leaves the shared position alone, so looking at the file
    // between two writes does not move the writer.
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), st.st_size);
    return bytes;
  }
  int fd_ = -1;
};

TEST_F(TextFileTest, NumberLinesAreHeldUntilTheBufferIsFull) {
  const char* texts[] = {"0\r\n", "5\r\n", "120\r\n", "-1\r\n", "32767\r\n", "-32768\r\n"};
  const int16_t values[] = {0, 5, 120, -1, 32767, -32768};
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(texts[i]);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    // Truncating does not move the position; without the rewind the next case would start behind a
    // gap of zero bytes.
    lseek(fd_, 0, SEEK_SET);  // shared with the writer
    TextFile f = Writer();
    NumberWriter out = WriterOfFile(f);
    WriteNumberLine(out, values[i]);
    EXPECT_EQ(Contents(), "") << "held in the buffer until it is full";
    // Flush by filling the buffer exactly.
    std::string filler(kTextBufferSize - strlen(texts[i]), 'F');
    // Line and filler make exactly 128 bytes, 5 + 123 for "120\r\n", and the write must happen at
    // that point, not at the byte after it.
    WriteBytes(f, filler.data(), filler.size());
    EXPECT_EQ(Contents(), texts[i] + filler);
    close(f.Fd);
  }
}

TEST_F(TextFileTest, WriteFailureSurfacesWhenTheBufferFills) {
  TextFile f;
  f.Fd = open("/dev/full", O_WRONLY);
  f.Writing = true;
  ASSERT_GE(f.Fd, 0);
  std::string line(9, '1');
  line += "\r\n";
  int lines = 0;
  // The bound ends the loop even if no failure ever comes.
  while (IoResult == 0 && lines < 100) {
    WriteBytes(f, line.data(), line.size());
    ++lines;
  }
  EXPECT_EQ(IoResult, 101);
  // Eleven lines of 11 bytes make 121 and still fit; the twelfth reaches 132 and forces the write,
  // so 128 / 11 + 1 = 12.
  EXPECT_EQ(lines, kTextBufferSize / 11 + 1) << "the line that filled 128 bytes";
  EXPECT_LT(f.Fd, 0) << "a failed writer is abandoned at once";
  WriteBytes(f, line.data(), line.size());  // does nothing, and must not crash
  EXPECT_EQ(IoResult, 101);
}

// Several host errors can share one number, such as the three that mean no room. EISDIR and
// ENOTDIR have no number of their own and pass through unchanged.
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
