// The number grammar of the map and route files: ReadNumber and SkipLine read a text,
// WriteNumberLine writes one. The text is either held in memory or a TextFile read or written
// through its 128-byte buffer; the rules are the same code for both.
//
// A reader keeps the line it stands on and the last token it read, so that a failure, or a
// tool that checks the files, can name them. Failures follow the program's convention (see
// failure/failure.h): each is left in IoResult with a description that names the file, for a
// number its line and token, and the reason; while one waits for its check, reading and
// writing do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data/text_file.h"

namespace pelgo {

constexpr int kMaxTokenLength = 32;
constexpr int kCtrlZ = 26;

// A token as read: up to 32 bytes, each above 32 (so never a blank, a line end or a Ctrl-Z).
struct NumberToken {
  int64_t Line = 0;  // the line it starts on
  int Length = 0;    // 0: the read met the end of the text or a Ctrl-Z, and gave 0
  uint8_t Text[kMaxTokenLength] = {};
};

// Whether the token is a number by the files' rules (an optional sign, then decimal digits or
// "$" and hexadecimal digits, within the 32-bit signed range), and its value before the reader
// keeps the low 16 bits.
bool ParseNumberToken(const uint8_t* text, int length, int32_t& value);

// The token in double quotes on one printable line: printable ASCII as it is (a quote or a
// backslash after a backslash), every other byte as \xHH.
constexpr int kQuotedTokenSize = 2 + 4 * kMaxTokenLength + 1;
void QuoteToken(const NumberToken& token, char (&text)[kQuotedTokenSize]);

// Text being read: a file through its buffer, or with File null, Bytes[0..Size) in memory,
// read up to Pos.
struct NumberReader {
  const char* Name = "";  // the file's name, in failure descriptions
  TextFile* File = nullptr;
  const uint8_t* Bytes = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  // Line of the next byte, counted as a text editor shows lines: LF, CR LF and a lone CR each
  // end one line (although SkipLine takes only CR and CR LF as line ends).
  int64_t Line = 1;
  bool AfterCr = false;
  size_t Offset = 0;  // bytes consumed so far
  NumberToken Token;  // the last token ReadNumber read
};

// Reads `size` bytes at `bytes` (which must outlive the reader), called `name` in failure
// descriptions.
NumberReader ReaderOfBytes(const char* name, const void* bytes, size_t size);
// Reads a file open for reading through its buffer.
NumberReader ReaderOfFile(TextFile& file);
// Opens the file for reading (OpenForReading) and reads it through `file`.
NumberReader OpenNumberText(TextFile& file, const char* name);
// Closes a file being read; nothing for bytes in memory.
void CloseNumberText(NumberReader& reader);

// The next byte without consuming it; -1 at the end of the text or while a failure waits.
int PeekChar(NumberReader& reader);
// Consumes one byte.
void AdvanceChar(NumberReader& reader);

// The next number: blanks and control characters are skipped, then one token of at most 32
// bytes is read; a decimal or "$" hexadecimal number with an optional sign, in the 32-bit
// signed range, gives its low 16 bits. The end of the text or a Ctrl-Z gives 0 (the Ctrl-Z is
// never consumed); any other token is failure 106 and gives 0.
int16_t ReadNumber(NumberReader& reader);
// Moves past the next CR (and an LF right after it); stops at a Ctrl-Z or the end of the text.
void SkipLine(NumberReader& reader);

// Failure 201 for `value`, read as `token`, outside 0..max; `what` names the value in the
// description ("pelgo.dat line 41: map index 121 is outside 0..120").
void SetRangeFailure(const NumberReader& reader, const NumberToken& token, const char* what,
                     int16_t value, int max);

// Text being written: a file through its buffer, or with File null, into Bytes[0..Size) in
// memory, written up to Pos.
struct NumberWriter {
  const char* Name = "";  // the file's name, in failure descriptions
  TextFile* File = nullptr;
  uint8_t* Bytes = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
};

// Writes into `size` bytes at `bytes`; a line that does not fit is failure 101.
NumberWriter WriterOfBytes(const char* name, void* bytes, size_t size);
// Writes a file created for writing through its buffer.
NumberWriter WriterOfFile(TextFile& file);
// Creates the file for writing (CreateForWriting) and writes it through `file`.
NumberWriter CreateNumberText(TextFile& file, const char* name);
// Closes a file being written, which puts it in place; nothing for bytes in memory.
void CloseNumberText(NumberWriter& writer);

// One number in decimal (a "-" before a negative one, no leading zeros) and CR LF.
void WriteNumberLine(NumberWriter& writer, int16_t value);

}  // namespace pelgo
