// The program's ReadNumber and SkipLine on the program's file layer, with the token each read
// and where in the file each call ended, so that the text around a number can be named.
// Everything that needs the reader's position goes through here.
#pragma once
#include <string>

#include "data/number_text.h"
#include "data/text_file.h"
#include "tools/data_files.h"

namespace pelgo_data {

class NumberTracker {
 public:
  NumberTracker(pelgo::TextFile& file, const SourceText& source)
      : file_(file), reader_(pelgo::ReaderOfFile(file)), source_(source) {}

  // ReadNumber, with the token's text and line. The first call after which IoResult is set
  // is kept in FirstFailed().
  ReadValue Read();
  // SkipLine; returns the text it passed over, without the line end.
  std::string SkipLine();
  // Byte offset of the next byte the reader will look at.
  size_t Offset() const;

  bool HasFailed() const { return failed_; }
  const ReadValue& FirstFailed() const { return first_failed_; }

 private:
  pelgo::TextFile& file_;
  pelgo::NumberReader reader_;
  const SourceText& source_;
  bool failed_ = false;
  ReadValue first_failed_;
};

// Builds LineStarts for Bytes.
void IndexLines(SourceText& source);

// Whether a token is a number by the file rules, and its full value before the program keeps
// its low 16 bits.
bool TokenValue(const std::string& token, long long& value);

}  // namespace pelgo_data
