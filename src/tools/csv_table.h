// Reading and writing CSV through libcsv: quoted fields with separators, quotes and line breaks,
// the separators and encodings spreadsheet programs write, either line end.
#pragma once
#include <string>
#include <vector>

namespace pelgo_data {

using CsvRow = std::vector<std::string>;

// A file's text as UTF-8, and what it took to get there.
struct CsvText {
  std::string Utf8;
  const char* Converted = nullptr;  // the encoding it was converted from ("Latin-1 ..."), or none
};

// The bytes as UTF-8: a byte order mark is dropped, UTF-16 with its mark and text that is not
// UTF-8 (read as Windows-1252, which holds Latin-1) are converted.
CsvText DecodeCsvText(const std::string& bytes);

// The separator of the header line (the text's first line): the one of comma, semicolon and
// tab it holds most of, outside quotes; a comma when it holds none.
char DetectSeparator(const std::string& text);

// "commas", "semicolons" or "tabs".
const char* SeparatorName(char separator);

// Parses the whole text into rows (blank lines are skipped), each with the line it starts on.
// False with a message in `error` when the text is not well-formed CSV (for instance a quote
// that is never closed), naming the row.
bool ParseCsv(const std::string& text, std::vector<CsvRow>& rows, std::string& error,
              char separator = ',', std::vector<int>* row_lines = nullptr);

// Appends one row, with fields quoted where CSV needs it, and CR LF.
void AppendCsvRow(const CsvRow& fields, std::string& out);

}  // namespace pelgo_data
