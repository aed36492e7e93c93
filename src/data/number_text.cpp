// The number grammar of the map and route files, over text in memory or in a TextFile.
#include "data/number_text.h"

#include <stdio.h>
#include <string.h>

#include "failure/failure.h"

namespace pelgo {

namespace {

bool IsHexDigit(int c, uint32_t& value) {
  if (c >= '0' && c <= '9') {
    value = static_cast<uint32_t>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<uint32_t>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<uint32_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The sign comes before the "$", as in "-$10" for -16. The result is written only when the whole
// token is valid.
bool ParseNumberToken(const uint8_t* token, int length, int32_t& result) {
  int i = 0;
  bool negative = false;
  if (i < length && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  bool hex = i < length && token[i] == '$';
  if (hex) ++i;
  // Nothing is left after the prefix: an empty token, a lone sign, "$" or "-$" is no number.
  if (i == length) return false;
  uint64_t magnitude = 0;  // capped once it is out of range, so it never overflows
  // A first bound that ignores the sign. It lets 2147483648 through the loop, because with a minus
  // sign that is still in range; the test after the loop decides.
  const uint64_t limit = hex ? 0xFFFFFFFFull : 0x80000000ull;
  for (; i < length; ++i) {
    uint32_t digit;
    if (hex) {
      if (!IsHexDigit(token[i], digit)) return false;
      magnitude = magnitude * 16 + digit;
    } else {
      if (token[i] < '0' || token[i] > '9') return false;
      magnitude = magnitude * 10 + (token[i] - '0');
    }
    if (magnitude > limit) return false;
  }
  if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
  // Negated in 64 bits, since the magnitude 2147483648 of the lowest value does not fit a positive
  // 32-bit integer.
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  result = static_cast<int32_t>(value);
  return true;
}

void QuoteToken(const NumberToken& token, char (&text)[kQuotedTokenSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  int n = 0;
  text[n++] = '"';
  for (int i = 0; i < token.Length; ++i) {
    uint8_t c = token.Text[i];
    if (c == '"' || c == '\\') {
      text[n++] = '\\';
      text[n++] = static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text[n++] = static_cast<char>(c);
    } else {
      // The longest form, four characters for one byte, sets the size of the buffer: byte 233
      // becomes \xE9, its high half 14 giving E and its low half 9.
      text[n++] = '\\';
      text[n++] = 'x';
      text[n++] = kHex[c >> 4];
      text[n++] = kHex[c & 0xF];
    }
  }
  text[n++] = '"';
  text[n] = '\0';
}

NumberReader ReaderOfBytes(const char* name, const void* bytes, size_t size) {
  NumberReader reader;
  reader.Name = name;
  reader.Bytes = static_cast<const uint8_t*>(bytes);
  reader.Size = size;
  return reader;
}

// The reader keeps a pointer to the file, which must therefore stay in place as long as the reader
// is used.
NumberReader ReaderOfFile(TextFile& file) {
  NumberReader reader;
  reader.Name = file.Name != nullptr ? file.Name : "";
  reader.File = &file;
  return reader;
}

NumberReader OpenNumberText(TextFile& file, const char* name) {
  // Taken before the open, so that a failure already waiting keeps its own description instead of
  // being blamed on this file.
  bool ok = IoResult == 0;
  OpenForReading(file, name);
  if (ok) DescribeFileFailure(file, "open");
  return ReaderOfFile(file);
}

void CloseNumberText(NumberReader& reader) {
  if (reader.File == nullptr) return;
  // The file is closed even while a failure waits; only the description depends on the earlier
  // state.
  bool ok = IoResult == 0;
  CloseFile(*reader.File);
  if (ok) DescribeFileFailure(*reader.File, "close");
}

int PeekChar(NumberReader& reader) {
  if (IoResult != 0) return -1;
  if (reader.File == nullptr) return reader.Pos < reader.Size ? reader.Bytes[reader.Pos] : -1;
  // This may refill the file's buffer and fail. No failure was waiting on entry, so one found now
  // belongs to this read and is described with the current line.
  int c = PeekChar(*reader.File);
  if (IoResult != 0) {
    DescribeIoFailure("%s line %lld: cannot read: %s", reader.Name,
                      static_cast<long long>(reader.Line), FailureReason(IoResult));
  }
  return c;
}

void AdvanceChar(NumberReader& reader) {
  int c = PeekChar(reader);
  if (c < 0) return;
  if (reader.File != nullptr) {
    AdvanceChar(*reader.File);
  } else {
    ++reader.Pos;
  }
  ++reader.Offset;
  // A CR counts the line at once, and an LF right after it adds nothing: over "1\r\n2" the line
  // goes from 1 to 2 at the CR and stays 2 at the LF.
  if (c == '\r' || (c == '\n' && !reader.AfterCr)) ++reader.Line;
  reader.AfterCr = c == '\r';
}

int16_t ReadNumber(NumberReader& reader) {
  if (IoResult != 0) return 0;  // the token of the failed read stays the last one
  int c = PeekChar(reader);
  // Line ends are skipped like blanks, so a number may stand on a later line than the read began
  // on; the token's line is taken after this loop.
  while (c >= 0 && c <= ' ' && c != kCtrlZ) {
    AdvanceChar(reader);
    c = PeekChar(reader);
  }
  NumberToken& token = reader.Token;
  token.Line = reader.Line;
  token.Length = 0;
  if (c < 0 || c == kCtrlZ) return 0;

  // The end of the text (-1) and a Ctrl-Z (26) are not above a blank, so they end a token too.
  // Bytes beyond the 32nd stay unread and begin the next token.
  while (token.Length < kMaxTokenLength && c > ' ') {
    token.Text[token.Length++] = static_cast<uint8_t>(c);
    AdvanceChar(reader);
    c = PeekChar(reader);
  }
  if (IoResult != 0) return 0;  // the file failed while the token was read
  int32_t value;
  if (!ParseNumberToken(token.Text, token.Length, value)) {
    SetIoFailure(kInvalidNumber);
    char quoted[kQuotedTokenSize];
    QuoteToken(token, quoted);
    DescribeIoFailure("%s line %lld: malformed number %s", reader.Name,
                      static_cast<long long>(token.Line), quoted);
    return 0;
  }
  // Larger values wrap without a failure: 70000 gives 4464 and 65535 gives -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

// A lone LF is passed over like any other byte, so with "5\n7\r\n" one call consumes both lines,
// although the reader's line count goes up for each.
void SkipLine(NumberReader& reader) {
  for (;;) {
    int c = PeekChar(reader);
    if (c < 0 || c == kCtrlZ) return;
    AdvanceChar(reader);
    if (c == '\r') {
      if (PeekChar(reader) == '\n') AdvanceChar(reader);
      return;
    }
  }
}

void SetRangeFailure(const NumberReader& reader, const NumberToken& token, const char* what,
                     int16_t value, int max) {
  SetIoFailure(kRangeError);
  // Room for the longest value, "-32768", and its terminator.
  char decimal[8];
  int length = snprintf(decimal, sizeof decimal, "%d", static_cast<int>(value));
  long long line = static_cast<long long>(token.Line);
  // The text is compared, not the value: "121" gets the short message, while "$79" or "65657",
  // which also read as 121, get the one that shows both.
  if (token.Length == length && memcmp(token.Text, decimal, static_cast<size_t>(length)) == 0) {
    DescribeIoFailure("%s line %lld: %s %s is outside 0..%d", reader.Name, line, what, decimal,
                      max);
    return;
  }
  // Another spelling, or a value beyond 16 bits: show what the file says and what it gave.
  char quoted[kQuotedTokenSize];
  QuoteToken(token, quoted);
  DescribeIoFailure("%s line %lld: %s %s reads as %s, outside 0..%d", reader.Name, line, what,
                    quoted, decimal, max);
}

NumberWriter WriterOfBytes(const char* name, void* bytes, size_t size) {
  NumberWriter writer;
  writer.Name = name;
  writer.Bytes = static_cast<uint8_t*>(bytes);
  writer.Size = size;
  return writer;
}

NumberWriter WriterOfFile(TextFile& file) {
  NumberWriter writer;
  writer.Name = file.Name != nullptr ? file.Name : "";
  writer.File = &file;
  return writer;
}

NumberWriter CreateNumberText(TextFile& file, const char* name) {
  bool ok = IoResult == 0;
  CreateForWriting(file, name);
  if (ok) DescribeFileFailure(file, "create");
  return WriterOfFile(file);
}

void CloseNumberText(NumberWriter& writer) {
  if (writer.File == nullptr) return;
  bool ok = IoResult == 0;
  // Bytes still buffered can fail only here, so a failure is described as one of writing.
  CloseFile(*writer.File);  // the last bytes are written, and the file is put in place
  if (ok) DescribeFileFailure(*writer.File, "write");
}

void WriteNumberLine(NumberWriter& writer, int16_t value) {
  // Past this point no failure was waiting, so one found after WriteBytes comes from this line.
  if (IoResult != 0) return;
  char text[12];
  int length = snprintf(text, sizeof text, "%d\r\n", static_cast<int>(value));
  if (writer.File != nullptr) {
    WriteBytes(*writer.File, text, static_cast<size_t>(length));
    DescribeFileFailure(*writer.File, "write");
    return;
  }
  // Pos never exceeds Size, so the subtraction cannot wrap. A line that does not fit is left out
  // whole, and Pos stays at the end of the last complete one.
  if (writer.Size - writer.Pos < static_cast<size_t>(length)) {
    SetIoFailure(kDiskFull);
    DescribeIoFailure("%s: cannot write: %s", writer.Name, FailureReason(kDiskFull));
    return;
  }
  memcpy(writer.Bytes + writer.Pos, text, static_cast<size_t>(length));
  writer.Pos += static_cast<size_t>(length);
}

}  // namespace pelgo
