// Reading and writing CSV through libcsv: quoted fields with commas, quotes and line breaks,
// a UTF-8 byte order mark at the start, either line end.
#pragma once
#include <string>
#include <vector>

namespace pelgo_data {

using CsvRow = std::vector<std::string>;

// Parses the whole text into rows (blank lines are skipped). False with a message in `error`
// when the text is not well-formed CSV (for instance a quote that is never closed).
bool ParseCsv(const std::string& text, std::vector<CsvRow>& rows, std::string& error);

// Appends one row, with fields quoted where CSV needs it, and CR LF.
void AppendCsvRow(const CsvRow& fields, std::string& out);

}  // namespace pelgo_data
