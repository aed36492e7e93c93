// Buffered text files on POSIX descriptors, with the failure convention of the program:
// every operation leaves a failure number in IoResult, and once one operation has failed the
// reads and writes that follow do nothing until CheckFileResult has looked at it. The numbers
// in the files are read and written by the grammar in data/number_text.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "failure/failure.h"

namespace pelgo {

constexpr int kTextBufferSize = 128;

struct TextFile {
  int Fd = -1;
  bool Writing = false;
  uint8_t Buffer[kTextBufferSize];
  int BufferPos = 0;  // next byte to read or write
  int BufferEnd = 0;  // bytes held (reading)
  bool AtEof = false;
  const char* Name = nullptr;  // final name, for writers: the temporary is renamed onto it
  char TempName[64] = {};      // writers only: the file actually being written
  bool InPlace = false;        // writers only: writing Name itself, as its directory is closed
};

// Open an existing file for reading.
void OpenForReading(TextFile& f, const char* name);
// Create a file for writing. The new content becomes visible under `name` only at a
// successful CloseFile; until then an existing file of that name is untouched. A file that
// exists and may not be written is failure 5. The one exception: in a directory that may not be
// written, an existing regular file that may be is emptied and written in place.
void CreateForWriting(TextFile& f, const char* name);
// Close; for a writer, flush, sync and move the new file into place. A writer that failed
// (now or earlier) leaves no temporary file and the old file as it was.
void CloseFile(TextFile& f);
// Abandon a writer: its temporary file is removed, nothing is renamed.
void DiscardFile(TextFile& f);

// Next character without consuming it; -1 at end of file or after a failure.
int PeekChar(TextFile& f);
// Consume one character.
void AdvanceChar(TextFile& f);
// Append bytes to a writer (through the 128-byte buffer).
void WriteBytes(TextFile& f, const char* bytes, size_t count);

// Describes the failure waiting for its check, unless it has a description already, as the
// failure of `operation` on the file: "pelgo.dat: cannot open: No such file or directory".
void DescribeFileFailure(const TextFile& f, const char* operation);

}  // namespace pelgo
