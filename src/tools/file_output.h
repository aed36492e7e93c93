// Writing whole files so that a failure leaves no half file: each is written to a temporary
// beside it, synchronised, and only then renamed into place.
#pragma once
#include <string>
#include <vector>

namespace pelgo_data {

struct OutputFile {
  std::string Path;
  std::string Bytes;
};

// Writes all files' temporaries first and renames them only when all were written; on failure
// no temporary is left and nothing was renamed. False with a message in `error`.
bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error);

// The first of PATH.1, PATH.2, ... that does not exist.
std::string BackupName(const std::string& path);

bool FileExists(const std::string& path);

// The directory and the name joined; "." or "" gives the name alone.
std::string InDir(const std::string& dir, const char* name);

}  // namespace pelgo_data
