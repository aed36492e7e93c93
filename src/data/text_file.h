// Buffered text files on POSIX descriptors, with the failure convention of the program:
// every operation leaves a failure number in IoResult, and once one operation has failed the
// reads and writes that follow do nothing until CheckFileResult has looked at it. The numbers
// in the files are read and written by the grammar in data/number_text.h.
#pragma once
#include <limits.h>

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
  const char* Name = nullptr;    // final name, for writers: the temporary is renamed onto it
  char TempName[PATH_MAX] = {};  // writers only: the file actually being written
  bool InPlace = false;          // writers only: writing Name itself (a closed directory, a device)
  bool Deferred = false;         // writers only: CloseFile keeps the temporary for PlaceFile
  char Target[PATH_MAX] = {};    // an output's name at the end of its links, when Name points here
};

// Open an existing file for reading.
void OpenForReading(TextFile& f, const char* name);
// Create a file for writing. The new content becomes visible under `name` only at a
// successful CloseFile; until then an existing file of that name is untouched. A file that
// exists and may not be written is failure 5. The one exception: in a directory that may not be
// written, an existing regular file that may be is emptied and written in place.
void CreateForWriting(TextFile& f, const char* name);
// For a tool's output: a regular file (or a new name) is replaced as CreateForWriting does; a
// link is followed to the file it ends at, which is written the same way; a device, a FIFO or
// a socket, or a link to one, or a link through /proc (as /dev/stdout), is opened as it stands
// and written in place, never replaced. A directory is failure 21 (EISDIR).
void CreateOutputFile(TextFile& f, const char* name);
// Whether CreateOutputFile would replace a regular file that is there now.
bool OutputReplacesAFile(const char* name);
// A temporary beside `name` that CloseFile finishes and syncs but leaves held under its own
// name, for PlaceFile or DiscardFile: for several files to be put in place together. No file
// is ever written in place.
void CreateTemporaryFor(TextFile& f, const char* name);
// Close; for a writer, flush, sync and move the new file into place. A writer that failed
// (now or earlier) leaves no temporary file and the old file as it was.
void CloseFile(TextFile& f);
// Renames a closed temporary of CreateTemporaryFor onto its name; a failure leaves it held.
void PlaceFile(TextFile& f);
// Makes the renames into the directory of `name` durable; false when the sync failed.
bool SyncDirectoryOf(const char* name);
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
