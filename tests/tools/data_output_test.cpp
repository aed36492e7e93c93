// What pelgo-data writes, and where: export's output onto every kind of file, the import's pair
// when any file call fails or the process is killed after it, signals during a write, and the
// statuses when standard output cannot take the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "data_tool_util.h"
#include "fault_util.h"

namespace pelgo_test {
namespace {

// The two inputs differ in names, places and number of stops, so the files made from them differ
// as well. StateOf relies on that to tell an old file from a new one by its bytes.
constexpr const char* kOldCsv =
    "name,x,y\nDepot,0,0\nFirst stop,1,1\nSecond stop,2,0\nThird stop,0,2\nFourth stop,3,3\n";
constexpr const char* kNewCsv = "name,x,y\nYard,5,5\nA,9,1\nB,1,9\nC,9,9\nD,1,1\nE,5,0\n";

bool IsRoot() {
  return geteuid() == 0;
}

// The environment that preloads the shim with this fault, and its gate and hit marker.
std::vector<std::string> ShimEnv(const std::string& fault, const fs::path& gate = {},
                                 const fs::path& hit = {}) {
#ifdef PELGO_FAULT_SHIM
  // AddressSanitizer's runtime refuses to start when another library is preloaded ahead of it,
  // unless this check is turned off. Options already set are kept and joined with a colon:
  // detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0.
  std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
  asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  return {std::string("LD_PRELOAD=") + PELGO_FAULT_SHIM, "PELGO_FAULT=" + fault,
          "PELGO_FAULT_GATE=" + gate.string(), "PELGO_FAULT_HIT=" + hit.string(),
          "ASAN_OPTIONS=" + asan};
#else
  (void)fault, (void)gate, (void)hit;
  return {};
#endif
}

ChildResult RunDataWith(const fs::path& dir, std::vector<std::string> args,
                        ChildOptions options = {}) {
  // The directory and arguments given here overwrite those in options, so callers use options only
  // for the rest, such as the environment, the user or where standard output goes. A timeout is
  // recorded, and the result is still returned.
  options.dir = dir;
  options.args = std::move(args);
  ChildResult result = RunChild(PELGO_DATA_BIN, options);
  EXPECT_FALSE(result.timed_out);
  return result;
}

struct StatOf {
  // lstat describes the name itself and does not follow a link, so a device that was replaced by a
  // regular file, or by a link, is noticed.
  explicit StatOf(const fs::path& path) { ok = lstat(path.c_str(), &st) == 0; }
  bool ok;
  struct stat st {};
};

// A directory with the pair imported from kOldCsv, and what export writes for it.
class OutputTest : public ::testing::Test {
 protected:
  // The export made here is the reference for later tests: any export of the same pair, to
  // whatever target, has to produce exactly the bytes of csv_. The asserts end the setup at the
  // first failure, as nothing later makes sense without the pair.
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0) << "others run in it too";
    WriteFile(dir_ / "old.csv", kOldCsv);
    ASSERT_EQ(RunData(dir_.path(), {"import", "old.csv"}).status, 0);
    ChildResult exported = RunData(dir_.path(), {"export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    csv_ = exported.out;
    ASSERT_GT(csv_.size(), 128u) << "more than one write buffer";
  }

  TempDir dir_;
  std::string csv_;
};

TEST_F(OutputTest, ExportReplacesOnlyARegularFileAndWritesEverythingElseAsItStands) {
  const fs::path target = dir_ / "target";
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> make;                      // what the output name is before
    std::function<void(const ChildResult&)> expect;  // after the export onto it
    // Most cases share this command line; a case that needs another one, or another user, gives
    // its own values after the two functions.
    std::vector<std::string> args = {"export", "-o", "target", "--force"};
    bool as_nobody = false;
  };
  auto written_to = [&](const fs::path& file) {
    return [&, file](const ChildResult& result) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(ReadFile(file), csv_);
    };
  };
  auto refused = [&](const std::string& err) {
    // The message is captured by value because the returned function is stored in the table and
    // runs long after the argument is gone. It expects the line naming the source of the routes
    // first, so the refusal comes after the routes were chosen.
    return [&, err](const ChildResult& result) {
      EXPECT_EQ(result.status, 73);
      EXPECT_EQ(result.err, "pelgo-data: the routes of pelgo.in\npelgo-data: " + err + "\n");
    };
  };
  // Set when the first case prepares its file and read when it checks the result; both functions
  // refer to this one variable.
  ino_t old_inode = 0;
  const Case cases[] = {
      {"a regular file of mode 0640 and another owner", true,
       [&] {
         WriteFile(target, "old");
         ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod(target.c_str(), 0640), 0);
         old_inode = StatOf(target).st.st_ino;
       },
       [&](const ChildResult& result) {
         written_to(target)(result);
         StatOf now(target);
         EXPECT_TRUE(S_ISREG(now.st.st_mode));
         EXPECT_EQ(now.st.st_mode & 07777, 0640u);
         EXPECT_EQ(now.st.st_uid, 65534u);
         EXPECT_EQ(now.st.st_gid, 65534u);
         // The old file still exists while its replacement is written, so the two cannot share an
         // inode number. A different number shows that a new file took the name, and the checks
         // above show that mode and owner were carried over to it.
         EXPECT_NE(now.st.st_ino, old_inode) << "replaced by a new file";
       }},
      {"a device node", true,
       [&] { ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
       [&](const ChildResult& result) {
         // Device 1, 3 is the null device on Linux, so the output cannot be read back. What counts
         // is that the node itself is still there and was not replaced by a regular file.
         EXPECT_EQ(result.status, 0) << result.err;
         StatOf now(target);
         EXPECT_TRUE(S_ISCHR(now.st.st_mode)) << "still the device";
         EXPECT_EQ(now.st.st_rdev, makedev(1, 3));
       }},
      {"a link to a file", false,
       [&] {
         WriteFile(dir_ / "real.csv", "old");
         fs::create_symlink("real.csv", target);
       },
       [&](const ChildResult& result) {
         // The export has to write through the link into real.csv. Renaming a new file onto the
         // name would leave real.csv with its old content and remove the link.
         written_to(dir_ / "real.csv")(result);
         EXPECT_TRUE(fs::is_symlink(target)) << "the link stays";
       }},
      {"a link to a device", false, [&] { fs::create_symlink("/dev/null", target); },
       [&](const ChildResult& result) {
         EXPECT_EQ(result.status, 0) << result.err;
         EXPECT_EQ(fs::read_symlink(target), "/dev/null");
         // When the tests run as root, replacing the link's destination would turn the system's
         // null device into a regular file, so that is checked too.
         EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st.st_mode));
       }},
      {"/dev/stdout",
       false,
       [] {},
       [&](const ChildResult& result) {
         EXPECT_EQ(result.status, 0) << result.err;
         EXPECT_EQ(result.out, csv_);
       },
       {"export", "-o", "/dev/stdout"}},
      {"a directory", false, [&] { fs::create_directory(target); },
       refused("target: cannot create: Is a directory")},
      {"a name in a directory closed to the user",
       false,
       [&] {
         // Root may write to a directory whatever its mode bits say, so this export runs as an
         // unprivileged user, for whom 0555 forbids creating a file.
         fs::create_directory(target);
         ASSERT_EQ(chmod(target.c_str(), 0555), 0);
       },
       refused("target/out.csv: cannot create: Permission denied"),
       {"export", "-o", "target/out.csv"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that needs root or setpriv is passed over where that is not available, and the others
    // still run.
    if ((c.needs_root && !IsRoot()) || (c.as_nobody && !HaveSetpriv())) continue;
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::remove(dir_ / "real.csv", ignored);
    c.make();
    // The listing is taken after the case has set up its target, so the target is in it and any
    // other new name shows up as a difference. A directory as target is looked into separately,
    // since the listing only covers the top level.
    std::vector<std::string> before = ListDir(dir_.path());
    ChildOptions options;
    options.as_nobody = c.as_nobody;
    ChildResult result = RunDataWith(dir_.path(), c.args, options);
    c.expect(result);
    EXPECT_EQ(ListDir(dir_.path()), before) << "no temporary, nothing new";
    if (fs::is_directory(target)) {
      EXPECT_TRUE(fs::is_empty(target));
    }
  }

  // A FIFO gets the routes while a reader waits at it, and stays a FIFO.
  fs::remove_all(target);
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  ChildOptions options;
  options.dir = dir_.path();
  options.args = {"export", "-o", "target"};
  // Opening a FIFO for writing waits until somebody reads it, so the export runs in the background
  // while this process drains the pipe. Waiting for the child before reading would block both for
  // good.
  RunningChild child = StartChild(PELGO_DATA_BIN, options);
  EXPECT_EQ(DrainFifo(target), csv_);
  ChildResult result = FinishChild(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(S_ISFIFO(StatOf(target).st.st_mode));
}

// The old and new pairs, and every state the import may leave them in.
class ImportStateTest : public OutputTest {
 protected:
  void SetUp() override {
    // The base setup comes first because it imports the old pair that is read here. The new pair
    // is made in a directory of its own, so that the old one in dir_ stays as it is.
    OutputTest::SetUp();
    old_dat_ = ReadFile(dir_ / "pelgo.dat");
    old_in_ = ReadFile(dir_ / "pelgo.in");
    TempDir fresh;
    WriteFile(fresh / "new.csv", kNewCsv);
    ASSERT_EQ(RunData(fresh.path(), {"import", "new.csv"}).status, 0);
    new_dat_ = ReadFile(fresh / "pelgo.dat");
    new_in_ = ReadFile(fresh / "pelgo.in");
    WriteFile(dir_ / "new.csv", kNewCsv);
  }

  // The data directory as the import found it: the old pair and saved routes.
  fs::path FreshDataDir() {
    const fs::path data = dir_ / "pelgo.files";
    fs::remove_all(data);
    fs::create_directory(data);
    WriteFile(data / "pelgo.dat", old_dat_);
    WriteFile(data / "pelgo.in", old_in_);
    WriteFile(data / "pelgo.out", kSaved);
    return data;
  }

  // Old and New are complete pairs. Refused means that the map is missing and the old files wait
  // under other names, so the program stops instead of mixing old and new. Other is anything else
  // and always a failure.
  enum class State { Old, New, Refused, Other };

  // Which allowed state the directory is in; temporaries a killed import left are allowed.
  State StateOf(const fs::path& data, bool killed, std::string& why) {
    DirPicture files = PictureOf(data);
    for (auto it = files.begin(); it != files.end();) {
      bool temporary = false;
      for (std::string file : {"pelgo.dat.", "pelgo.in."}) {
        // A temporary has six characters after the final dot, so pelgo.dat. with ten characters
        // gives names of sixteen. A name such as pelgo.dat.old is shorter and stays in the
        // picture, to be judged below.
        temporary |= it->first.size() == file.size() + 6 && it->first.rfind(file, 0) == 0 &&
                     it->first.find(".old") == std::string::npos;
      }
      // The state can still be an allowed one here, so the caller must check why as well as the
      // returned state.
      if (temporary && !killed) why = "a temporary is left: " + it->first;
      it = temporary ? files.erase(it) : std::next(it);
    }
    auto has = [&](const char* name, const std::string& bytes) {
      auto it = files.find(name);
      return it != files.end() && it->second == bytes;
    };
    // This compares the whole directory, so a single extra file, such as a forgotten .old copy,
    // already rules out Old.
    if (files == DirPicture{{"pelgo.dat", old_dat_}, {"pelgo.in", old_in_}, {"pelgo.out", kSaved}})
      return State::Old;
    // The new pair counts only when the saved routes have left the name pelgo.out and are kept
    // under one of two others. Leftover .old copies of the map and routes are accepted here; the
    // caller checks that they were reported.
    if (has("pelgo.dat", new_dat_) && has("pelgo.in", new_in_) && !files.count("pelgo.out") &&
        (has("pelgo.out.1", kSaved) || has("pelgo.out.old", kSaved))) {
      return State::New;
    }
    bool old_map_aside = has("pelgo.dat.old", old_dat_);
    bool old_routes_kept = has("pelgo.in.old", old_in_) || has("pelgo.in", old_in_);
    bool saved_kept = has("pelgo.out.old", kSaved) || has("pelgo.out", kSaved);
    // A kill can fall between two renames, so the routes and the saved file may be aside or still
    // in place, but the map must already be aside. A new map beside old routes matches none of the
    // three states and ends as Other.
    if (!files.count("pelgo.dat") && old_map_aside && old_routes_kept && saved_kept) {
      return State::Refused;
    }
    why = "files:";
    for (const auto& [name, bytes] : files) why += " " + name;
    return State::Other;
  }

  // pelgo-headless on a copy of the directory: the old pair, the new one, or the missing map.
  void ExpectTheProgramAgrees(const fs::path& data, State state) {
    // The program writes pelgo.out, so it runs on a copy and leaves the examined directory
    // untouched.
    TempDir copy;
    for (const std::string& name : ListDir(data)) {
      fs::copy_file(data / name.c_str(), copy / name.c_str());
    }
    ChildResult run = RunProgram(copy.path(), "");
    if (state == State::Refused) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "pelgo: pelgo.dat: cannot open: No such file or directory\n");
      ChildResult check = RunData(copy.path(), {"check"});
      EXPECT_EQ(check.status, 2);
      EXPECT_NE(check.out.find("pelgo.dat.old"), std::string::npos) << check.out;
      return;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    // A run without commands writes the routes back exactly as it read them, so pelgo.out shows
    // which pelgo.in was used. In the old state it also replaces the saved text that was copied
    // along.
    EXPECT_EQ(ReadFile(copy / "pelgo.out"), state == State::Old ? old_in_ : new_in_);
  }

  // This is only a text to recognise by its bytes, not a route file, so a test that exports from
  // the directory has to remove it first.
  static constexpr const char* kSaved = "saved routes\r\n";
  std::string old_dat_, old_in_, new_dat_, new_in_;
};

TEST_F(ImportStateTest, EveryFileCallFailedOrKilledLeavesAPairOrARefusedMap) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  for (const char* action : {"5", "kill"}) {
    const bool killed = std::strcmp(action, "kill") == 0;
    int calls = 0;
    // Each round lets one call later fail, or kills the process there, until the import runs
    // through without reaching the fault. With a limit that is never reached, calls stays 0 and
    // the check after the loop fails.
    for (int n = 1; n < 200; ++n) {
      SCOPED_TRACE(std::string(action) + " at call " + std::to_string(n));
      const fs::path data = FreshDataDir(), hit = dir_ / "hit";
      // A marker from the round before would make a run that no longer reaches the fault look like
      // one that did, and the loop would not end where it should.
      fs::remove(hit);
      ChildOptions options;
      options.env = ShimEnv("any:pelgo.:" + std::string(action) + ":" + std::to_string(n), {}, hit);
      ChildResult result =
          RunDataWith(dir_.path(), {"import", "new.csv", "pelgo.files", "--force"}, options);
      if (!fs::exists(hit)) {
        EXPECT_EQ(result.status, 0) << "the calls ran out: an ordinary import";
        calls = n - 1;
        break;
      }
      std::string why;
      State state = StateOf(data, killed, why);
      ASSERT_NE(state, State::Other) << why;
      EXPECT_EQ(why, "");
      if (killed) {
        EXPECT_EQ(result.status, 128 + SIGKILL);
      } else if (result.status == 0) {
        // An import may report success although a call failed, but then the new pair must be fully
        // in place. If old files could not be cleared away, the report has to mention them, and it
        // must not mention them otherwise.
        EXPECT_EQ(state, State::New);
        bool left_aside = fs::exists(data / "pelgo.dat.old") || fs::exists(data / "pelgo.in.old") ||
                          fs::exists(data / "pelgo.out.old");
        EXPECT_EQ(result.out.find("the old files stay as") != std::string::npos, left_aside)
            << result.out;
        EXPECT_NE(result.out.find("pelgo-data: wrote pelgo.files/pelgo.dat"), std::string::npos);
      } else {
        EXPECT_EQ(result.status, 73) << result.err;
        EXPECT_EQ(state, State::Old) << "each call fails once, so the old files go back";
        EXPECT_NE(result.err.find("; nothing was changed\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
      }
      ExpectTheProgramAgrees(data, state);
    }
    // If the fault never fired, the first round would already look like an ordinary import and the
    // loop would end with nothing tested; this minimum catches that.
    EXPECT_GT(calls, 10) << "the import's file calls were all reached";
  }
}

TEST_F(ImportStateTest, AnInterruptedImportIsNamedAndNotImportedOver) {
  const fs::path data = FreshDataDir();
  // The two renames build by hand the state that a killed import can leave: no map, and both old
  // files waiting aside.
  fs::rename(data / "pelgo.dat", data / "pelgo.dat.old");
  fs::rename(data / "pelgo.in", data / "pelgo.in.old");
  ChildResult check = RunData(data, {"check"});
  EXPECT_EQ(check.status, 2);
  EXPECT_NE(check.out.find("pelgo.dat.old and pelgo.in.old"), std::string::npos) << check.out;
  DirPicture before = PictureOf(data);
  // Even --force does not go ahead here, since the waiting .old files may be the only copies of
  // the old pair. The picture taken before must be unchanged afterwards.
  ChildResult again = RunDataWith(dir_.path(), {"import", "new.csv", "pelgo.files", "--force"});
  EXPECT_EQ(again.status, 73);
  EXPECT_EQ(again.err,
            "pelgo-data: an earlier import was interrupted, and the old files wait as "
            "pelgo.files/pelgo.dat.old, pelgo.files/pelgo.in.old; move them back (without .old) "
            "or remove them, then import again; nothing was written\n");
  EXPECT_EQ(PictureOf(data), before);
}

TEST_F(ImportStateTest, SignalDuringAHeldWriteLeavesNoTemporary) {
  if (!kHaveShim) GTEST_SKIP() << "built without the fault shim";
  const fs::path gate = dir_ / "gate";
  const struct {
    // Three kinds of signal are covered: those that end the command with a status and a message of
    // its own, those that end it with 128 plus the signal number, and two that must not stop it,
    // so that it completes its work.
    int signal;
    int status;  // after the import
    bool done;   // else nothing was changed
  } cases[] = {
      {SIGINT, 255, false},
      {SIGTERM, 143, false},
      {SIGHUP, 143, false},
      {SIGQUIT, 128 + SIGQUIT, false},
      {SIGUSR1, 128 + SIGUSR1, false},
      {SIGALRM, 128 + SIGALRM, false},
      {SIGPIPE, 0, true},
      {SIGXFSZ, 0, true},
  };
  for (const char* command : {"import", "export"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + strsignal(c.signal));
      const fs::path data = FreshDataDir();
      bool import = std::strcmp(command, "import") == 0;
      // Export prefers pelgo.out, which holds only the marker text here. Without it the routes
      // come from the old pelgo.in, and the result can be compared with csv_.
      if (!import) fs::remove(data / "pelgo.out");
      WriteFile(dir_ / "routes.csv", "old");
      DirPicture before = PictureOf(data);
      fs::remove(gate);
      ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
      ChildOptions options;
      options.dir = dir_.path();
      // The second file's first write waits at the gate: the first is complete by then.
      options.env = ShimEnv(import ? "write:pelgo.in.:0" : "write:routes.csv.:0", gate);
      options.args =
          import ? std::vector<std::string>{"import", "new.csv", "pelgo.files", "--force"}
                 : std::vector<std::string>{"export", "pelgo.files", "-o", "routes.csv", "--force"};
      RunningChild child = StartChild(PELGO_DATA_BIN, options);
      int held = OpenFifoWriter(gate);
      ASSERT_GE(held, 0);
      // The gate is closed only after the signal was sent, so the signal arrives while the write
      // is still held. Closing it first would let the command finish before the signal came.
      kill(child.pid, c.signal);
      close(held);
      ChildResult result = FinishChild(child);
      EXPECT_EQ(result.status, c.status) << result.err;
      std::vector<std::string> names = ListDir(dir_.path());
      // The list is complete, so a temporary left beside routes.csv would show up. Those inside
      // pelgo.files are caught by the comparisons below.
      EXPECT_EQ(names, (std::vector<std::string>{"gate", "new.csv", "old.csv", "pelgo.dat",
                                                 "pelgo.files", "pelgo.in", "routes.csv"}));
      if (import) {
        if (c.done) {
          EXPECT_EQ(ReadFile(data / "pelgo.dat"), new_dat_);
        } else {
          EXPECT_EQ(PictureOf(data), before);
        }
      } else {
        // The old routes.csv has to survive an interrupted export in full; there is no state with
        // half of the new text. The data directory is only read, so it must be the same in both
        // outcomes.
        EXPECT_EQ(ReadFile(dir_ / "routes.csv"), c.done ? csv_ : "old");
        EXPECT_EQ(PictureOf(data), before);
      }
      if (c.status == 255 || c.status == 143) {
        EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
      }
    }
  }
}

TEST_F(OutputTest, AReportStandardOutputCannotTakeFails) {
  fs::create_directory(dir_ / "stops");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool full;  // else a pipe nobody reads
    int status;
    const char* err;
  } cases[] = {
      {"check > /dev/full",
       {"check"},
       true,
       101,
       "pelgo-data: standard output: cannot write: No space left on device\n"},
      {"check into a closed pipe",
       {"check"},
       false,
       32,
       "pelgo-data: standard output: cannot write: Broken pipe\n"},
      {"export into a closed pipe",
       {"export"},
       false,
       74,
       "pelgo-data: the routes of pelgo.in\n"
       "pelgo-data: standard output: cannot write: Broken pipe\n"},
      {"import of a directory",
       {"import", "stops", "elsewhere"},
       false,
       66,
       "pelgo-data: stops: cannot open it: Is a directory\n"},
  };
  // /dev/full can be opened but fails every write for lack of space, while the pipe fails because
  // its reader is gone. Importing a directory fails on its input, so its message and status do not
  // depend on the closed output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions options;
    if (c.full) options.stdout_to = "/dev/full";
    options.closed_stdout = !c.full;
    ChildResult result = RunDataWith(dir_.path(), c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
  }
  // The import that failed must not have created its target directory, so the input is opened
  // before anything is made.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  if (HaveSetpriv()) {
    WriteFile(dir_ / "closed.csv", kNewCsv);
    // Mode 0 does not stop root from reading the file, so this import too runs as an unprivileged
    // user.
    ASSERT_EQ(chmod((dir_ / "closed.csv").c_str(), 0), 0);
    ChildOptions options;
    options.as_nobody = true;
    ChildResult result = RunDataWith(dir_.path(), {"import", "closed.csv", "elsewhere"}, options);
    EXPECT_EQ(result.status, 66);
    EXPECT_EQ(result.err, "pelgo-data: closed.csv: cannot open it: Permission denied\n");
  }
}

}  // namespace
}  // namespace pelgo_test
