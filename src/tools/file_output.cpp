#include "tools/file_output.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "data/text_file.h"
#include "failure/failure.h"
#include "platform/signals.h"

namespace pelgo_data {

namespace {

using pelgo::IoResult;

// The failure waiting in IoResult as "PATH: cannot OPERATION: reason", and no longer waiting.
std::string TakeFailure(const std::string& path, const char* operation) {
  std::string text = path + ": cannot " + operation + ": " + pelgo::FailureReason(IoResult);
  IoResult = 0;
  return text;
}

// Writes bytes, a buffer at a time, into the open writer; false once a signal is noted.
bool WriteUnlessSignalled(pelgo::TextFile& f, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += pelgo::kTextBufferSize) {
    if (pelgo::SignalsNoted() != 0) return false;
    pelgo::WriteBytes(f, bytes.data() + at,
                      std::min(bytes.size() - at, static_cast<size_t>(pelgo::kTextBufferSize)));
  }
  return pelgo::SignalsNoted() == 0;
}

// One new file as a closed, synced temporary beside path; Failed or Interrupted leave none.
WriteResult WriteTemporary(pelgo::TextFile& f, const std::string& path, const std::string& bytes,
                           std::string& message) {
  pelgo::CreateTemporaryFor(f, path.c_str());
  if (IoResult != 0) {
    message = TakeFailure(path, "create");
    return WriteResult::Failed;
  }
  bool whole = WriteUnlessSignalled(f, bytes);
  if (whole) pelgo::CloseFile(f);
  if (IoResult != 0) {
    pelgo::DiscardFile(f);
    message = TakeFailure(path, "write");
    return WriteResult::Failed;
  }
  if (!whole) {
    pelgo::DiscardFile(f);
    return WriteResult::Interrupted;
  }
  return WriteResult::Done;
}

std::string Reason() {
  return strerror(errno);
}

// "a", "a and b", "a, b and c"
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The renames of an import, undone in reverse order when a later step fails.
class Moves {
 public:
  // Renames from onto to; false (errno set) when it failed.
  bool Move(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    done_.push_back({from, to});
    return true;
  }
  // A new file was put at path (nothing was there): undoing removes it.
  void Placed(const std::string& path) { done_.push_back({"", path}); }

  // Undoes every step, the first one last; on a failure stops and returns false with the reason.
  bool Undo(std::string& reason) {
    while (!done_.empty()) {
      const Step& step = done_.back();
      bool undone = step.From.empty() ? unlink(step.To.c_str()) == 0
                                      : rename(step.To.c_str(), step.From.c_str()) == 0;
      if (!undone) {
        reason = (step.From.empty() ? "cannot remove the new " + step.To
                                    : "cannot move " + step.To + " back to " + step.From) +
                 ": " + Reason();
        return false;
      }
      done_.pop_back();
    }
    return true;
  }

 private:
  struct Step {
    std::string From, To;
  };
  std::vector<Step> done_;
};

// The asynchronous signals wait while the old and the new files change places.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link also counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string InDir(const std::string& dir, const char* name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string BackupName(const std::string& path) {
  for (int n = 1;; ++n) {
    std::string candidate = path + "." + std::to_string(n);
    if (!FileExists(candidate)) return candidate;
  }
}

int InterruptedStatus() {
  return (pelgo::TakeSignals() & pelgo::kBreakSignal) != 0 ? kExitBreak : kExitQuit;
}

std::string AsideName(const std::string& path) {
  return path + ".old";
}

std::vector<std::string> FilesLeftAside(const std::string& dir) {
  std::vector<std::string> names;
  for (const char* name : {"pelgo.dat", "pelgo.in", "pelgo.out"}) {
    std::string aside = AsideName(InDir(dir, name));
    if (FileExists(aside)) names.push_back(aside);
  }
  return names;
}

WriteResult WriteOutputFile(const std::string& path, const std::string& bytes,
                            std::string& message) {
  IoResult = 0;
  pelgo::TextFile f;
  pelgo::CreateOutputFile(f, path.c_str());
  if (IoResult != 0) {
    message = TakeFailure(path, "create");
    return WriteResult::Failed;
  }
  bool whole = WriteUnlessSignalled(f, bytes);
  if (!whole) {
    pelgo::DiscardFile(f);
    IoResult = 0;
    message = path + (f.InPlace ? ": the writing was interrupted, part of the routes went out"
                                : ": the writing was interrupted, nothing was changed");
    return WriteResult::Interrupted;
  }
  pelgo::CloseFile(f);
  if (IoResult != 0) {
    message = TakeFailure(path, "write") + (f.InPlace ? "" : "; nothing was changed");
    return WriteResult::Failed;
  }
  return WriteResult::Done;
}

WriteResult ReplaceDataFiles(const std::string& dir, const std::string& map_bytes,
                             const std::string& route_bytes, std::string& message) {
  IoResult = 0;
  const std::string dat = InDir(dir, "pelgo.dat"), in = InDir(dir, "pelgo.in"),
                    out = InDir(dir, "pelgo.out");
  pelgo::TextFile new_dat, new_in;
  WriteResult written = WriteTemporary(new_dat, dat, map_bytes, message);
  if (written == WriteResult::Done) {
    written = WriteTemporary(new_in, in, route_bytes, message);
    if (written != WriteResult::Done) pelgo::DiscardFile(new_dat);
  }
  if (written == WriteResult::Failed) message += "; nothing was changed";
  if (written != WriteResult::Done) return written;

  SignalsHeldBack held;
  if (pelgo::SignalsNoted() != 0) {
    pelgo::DiscardFile(new_dat);
    pelgo::DiscardFile(new_in);
    return WriteResult::Interrupted;
  }
  // The old pelgo.dat goes first and the new one comes last: in between pelgo stops at once for
  // the missing map, and the old files wait beside it.
  Moves moves;
  std::string failure;
  // Saved routes an import that was done left under their name aside keep a backup name now.
  if (FileExists(AsideName(out)) && FileExists(dat) &&
      rename(AsideName(out).c_str(), BackupName(out).c_str()) != 0) {
    failure = "cannot move " + AsideName(out) + " to " + BackupName(out) + ": " + Reason();
  }
  for (const std::string& path : {dat, in, out}) {
    if (!failure.empty() || !FileExists(path)) continue;
    if (!moves.Move(path, AsideName(path))) {
      failure = "cannot move " + path + " aside: " + Reason();
      break;
    }
  }
  if (failure.empty()) {
    pelgo::PlaceFile(new_in);
    if (IoResult != 0) {
      failure = TakeFailure(in, "write");
    } else {
      moves.Placed(in);
      if (!pelgo::SyncDirectoryOf(dat.c_str())) failure = "cannot sync the directory of " + dat;
    }
  }
  if (failure.empty()) {
    pelgo::PlaceFile(new_dat);
    if (IoResult != 0) failure = TakeFailure(dat, "write");
  }
  if (!failure.empty()) {
    pelgo::DiscardFile(new_dat);
    pelgo::DiscardFile(new_in);
    std::string undo_failure;
    if (moves.Undo(undo_failure)) {
      pelgo::SyncDirectoryOf(dat.c_str());
      message = failure + "; nothing was changed";
    } else {
      message = failure + ", and " + undo_failure + ": " + dat +
                " is missing, so pelgo will not start; the old files are kept as " +
                Listed(FilesLeftAside(dir)) + " (pelgo-data check " + (dir.empty() ? "." : dir) +
                " names them)";
    }
    return WriteResult::Failed;
  }

  // The new pair is in place. The old map and routes go; old saved routes keep a new name.
  bool synced = pelgo::SyncDirectoryOf(dat.c_str());
  message.clear();
  std::vector<std::string> left;
  for (const std::string& path : {dat, in}) {
    if (FileExists(AsideName(path)) && unlink(AsideName(path).c_str()) != 0) {
      left.push_back(AsideName(path));
    }
  }
  if (FileExists(AsideName(out))) {
    std::string backup = BackupName(out);
    if (rename(AsideName(out).c_str(), backup.c_str()) == 0) {
      message = "moved the old " + out + " (routes for the old map) to " + backup + "\n";
    } else {
      left.push_back(AsideName(out));
    }
  }
  if (!synced || !left.empty()) pelgo::SyncDirectoryOf(dat.c_str());
  if (!left.empty()) message += "the old files stay as " + Listed(left) + "\n";
  if (!synced) message += "the directory of " + dat + " could not be synced\n";
  return WriteResult::Done;
}

}  // namespace pelgo_data
