// The files pelgo-data writes, through the data layer's writer (data/text_file.h): an export's
// output by the rules for outputs, and the new pair of an import put in place together.
#pragma once
#include <string>
#include <vector>

namespace pelgo_data {

enum class WriteResult {
  Done,
  Failed,       // the message says what failed and what was changed
  Interrupted,  // a signal came while writing: nothing was changed
};

// The statuses after a signal that ended a write: a break (SIGINT) as the program's Ctrl-Break,
// a quit (SIGTERM, SIGHUP) as a process that SIGTERM ended.
constexpr int kExitBreak = 255;
constexpr int kExitQuit = 128 + 15;
// The status for the signals noted, which are taken.
int InterruptedStatus();

// `bytes` to path as a tool's output: a regular file or a new name is replaced atomically,
// keeping the old file's mode and owner; a link is followed; a device, FIFO or socket is written
// as it stands. A failure leaves no temporary; the message names the file and the reason.
WriteResult WriteOutputFile(const std::string& path, const std::string& bytes,
                            std::string& message);

// Names an import moves the old files to while it puts the new pair in place.
std::string AsideName(const std::string& path);

// The old files an interrupted import left in dir (DIR/pelgo.dat.old, ...), in the order
// pelgo.dat, pelgo.in, pelgo.out; empty when there are none.
std::vector<std::string> FilesLeftAside(const std::string& dir);

// Writes the new pelgo.dat and pelgo.in of dir, synced, and puts them in place of the old
// pair, which is moved aside meanwhile (pelgo.dat first, so that pelgo refuses every state in
// between for the missing pelgo.dat), together with an old pelgo.out, which ends as pelgo.out.N.
// The new pelgo.dat comes last. A failure puts the old files back. `message` says what was done
// and, on failure, what was and was not changed.
WriteResult ReplaceDataFiles(const std::string& dir, const std::string& map_bytes,
                             const std::string& route_bytes, std::string& message);

// The first of PATH.1, PATH.2, ... that does not exist.
std::string BackupName(const std::string& path);

bool FileExists(const std::string& path);

// The directory and the name joined; "." or "" gives the name alone.
std::string InDir(const std::string& dir, const char* name);

}  // namespace pelgo_data
