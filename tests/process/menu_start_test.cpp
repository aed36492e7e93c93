// The start from the desktop menu (PELGO_MENU=1): the program works in the user's own pelgo
// folder, seeded with the installed examples at first and going on from the routes saved last,
// and never touches the directory it was started in or a file of the user's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

using namespace pelgo_test;

// A scratch home and a data directory with the installed examples (as XDG_DATA_DIRS names it).
struct MenuMachine {
  TempDir home, share, started_in;
  MenuMachine() {
    fs::create_directories(share.path() / "pelgo/examples");
    for (const char* file : {"pelgo.dat", "pelgo.in"}) {
      fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / file, share.path() / "pelgo/examples" / file);
    }
  }
  fs::path DefaultFolder() const { return home.path() / ".local/share/pelgo"; }

  // pelgo-headless typing keys, then Escape, from the menu; extra is more of env's arguments.
  ChildResult Start(const std::string& keys, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> menu = {"PELGO_MENU=1"};
    menu.insert(menu.end(), extra.begin(), extra.end());
    return StartWith(keys, menu);
  }
  // The same with only the variables given (PELGO_MENU among them or not).
  ChildResult StartWith(const std::string& keys, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-i", "HOME=" + home.path().string(),
                                     "XDG_DATA_DIRS=" + share.path().string(),
                                     "PATH=/usr/bin:/bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {PELGO_HEADLESS_BIN, "--keys", keys});
    return RunChild("/usr/bin/env", {started_in.path(), args});
  }
};

std::string Example(const char* file) {
  return ReadFile(fs::path(PELGO_EXAMPLES_DIR) / file);
}

// First start: the folder is made (private to the user) and given the examples; the edit is
// saved there. Second start: it reads the routes the first saved and keeps the ones it read
// before. The directory started in stays empty throughout.
TEST(MenuStart, SeedsTheDataFolderThenGoesOnFromTheSavedRoutes) {
  MenuMachine machine;
  const fs::path folder = machine.DefaultFolder();

  ChildResult first = machine.Start("2d");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ListDir(folder), (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
  EXPECT_EQ(ReadFile(folder / "pelgo.dat"), Example("pelgo.dat"));
  EXPECT_EQ(ReadFile(folder / "pelgo.in"), Example("pelgo.in"));
  const std::string saved = ReadFile(folder / "pelgo.out");
  EXPECT_NE(saved, Example("pelgo.in"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  ChildResult second = machine.Start("");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(ListDir(folder),
            (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.in.1", "pelgo.out"}));
  EXPECT_EQ(ReadFile(folder / "pelgo.in"), saved);
  EXPECT_EQ(ReadFile(folder / "pelgo.out"), saved);
  EXPECT_EQ(ReadFile(folder / "pelgo.in.1"), Example("pelgo.in"));

  ChildResult third = machine.Start("");
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_EQ(ReadFile(folder / "pelgo.in.1"), Example("pelgo.in"));
  EXPECT_EQ(ReadFile(folder / "pelgo.in.2"), saved);
  EXPECT_TRUE(ListDir(machine.started_in.path()).empty());
}

// Which folder: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
TEST(MenuStart, TakesTheFolderFromXdgDataHome) {
  struct Case {
    std::string xdg_data_home;  // "" for unset
    std::string folder;         // under the home
  };
  for (const Case& c : std::vector<Case>{{"", ".local/share/pelgo"},
                                         {"HOME/data", "data/pelgo"},
                                         {"relative/data", ".local/share/pelgo"}}) {
    SCOPED_TRACE(c.xdg_data_home);
    MenuMachine machine;
    std::string value = c.xdg_data_home;
    if (value.rfind("HOME", 0) == 0) value = machine.home.path().string() + value.substr(4);
    std::vector<std::string> extra;
    if (!value.empty()) extra.push_back("XDG_DATA_HOME=" + value);
    ChildResult run = machine.Start("", extra);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(machine.home.path() / c.folder / "pelgo.in"), Example("pelgo.in"));
    EXPECT_TRUE(ListDir(machine.started_in.path()).empty());
  }
}

// Started in a terminal (PELGO_MENU unset, empty, 0, or a value it does not know, which it
// says), it works in the current directory and makes nothing in the home.
TEST(MenuStart, WorksInTheCurrentDirectoryWhenNotStartedFromTheMenu) {
  struct Case {
    std::vector<std::string> env;
    std::string err;
  };
  const std::string unknown =
      "pelgo-headless: PELGO_MENU must be 1 (started from the menu) or 0; working in the "
      "current directory\n";
  for (const Case& c : std::vector<Case>{{{}, ""},
                                         {{"PELGO_MENU="}, ""},
                                         {{"PELGO_MENU=0"}, ""},
                                         {{"PELGO_MENU=yes"}, unknown}}) {
    SCOPED_TRACE(c.env.empty() ? "unset" : c.env[0]);
    MenuMachine machine;
    for (const char* file : {"pelgo.dat", "pelgo.in"}) {
      fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / file, machine.started_in / file);
    }
    ChildResult run = machine.StartWith("2d", c.env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ListDir(machine.started_in.path()),
              (std::vector<std::string>{"pelgo.dat", "pelgo.in", "pelgo.out"}));
    EXPECT_NE(ReadFile(machine.started_in / "pelgo.out"), Example("pelgo.in"));
    EXPECT_TRUE(ListDir(machine.home.path()).empty());
  }
}

// A folder that already has the user's files is not seeded over; without examples to seed a
// new folder with, the start fails with a message and leaves the folder empty.
TEST(MenuStart, KeepsTheUsersFilesAndSaysWhenNoExamplesAreInstalled) {
  {
    MenuMachine machine;
    const fs::path folder = machine.DefaultFolder();
    fs::create_directories(folder);
    fs::copy_file(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat", folder / "pelgo.dat");
    const std::string mine = "1\r\n7\r\n0\r\n0\r\n0\r\n";
    WriteFile(folder / "pelgo.in", mine);
    ChildResult run = machine.Start("");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(folder / "pelgo.in"), mine);
    EXPECT_EQ(ReadFile(folder / "pelgo.out"), mine);
  }
  {
    MenuMachine machine;
    fs::remove_all(machine.share.path() / "pelgo");
    ChildResult run = machine.Start("");
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("pelgo-headless: no sample data to start " +
                           machine.DefaultFolder().string() + " with"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(ListDir(machine.DefaultFolder()).empty());
  }
}

}  // namespace
