// Helpers of the fault-injection process tests: a run of pelgo-headless in a temporary
// directory holding the sample files, wrapped in whatever produces the fault, and a picture
// of the directory to show that no file was changed.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "process_util.h"

namespace pelgo_test {

// Every file of a directory with its bytes.
using DirPicture = std::map<std::string, std::string>;

inline DirPicture PictureOf(const fs::path& dir) {
  DirPicture picture;
  for (const std::string& name : ListDir(dir)) picture[name] = ReadFile(dir / name.c_str());
  return picture;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dat_ = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.dat");
    in_ = ReadFile(fs::path(PELGO_EXAMPLES_DIR) / "pelgo.in");
    ASSERT_GT(in_.size(), 128u) << "the save must fill the write buffer at least once";
    WriteFile(dir_ / "pelgo.dat", dat_);
    WriteFile(dir_ / "pelgo.in", in_);
  }

  // Starts `wrapper... pelgo-headless --keys KEYS more...` in the directory. The keys edit the
  // routes, so a save that went through would change "pelgo.out".
  RunningChild Start(std::vector<std::string> wrapper, ChildOptions options = {},
                     const std::vector<std::string>& more = {}) {
    std::string program = PELGO_HEADLESS_BIN;
    std::vector<std::string> args = {"--keys", kEditKeys};
    args.insert(args.end(), more.begin(), more.end());
    if (!wrapper.empty()) {
      program = wrapper.front();
      wrapper.erase(wrapper.begin());
      wrapper.push_back(PELGO_HEADLESS_BIN);
      args.insert(args.begin(), wrapper.begin(), wrapper.end());
    }
    options.dir = dir_.path();
    options.args = args;
    return StartChild(program, options);
  }

  ChildResult Run(std::vector<std::string> wrapper, bool as_nobody = false) {
    ChildOptions options;
    options.as_nobody = as_nobody;
    RunningChild child = Start(std::move(wrapper), options);
    ChildResult result = FinishChild(child);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // "pelgo.out" as a completed save after these keys writes it (from a run in a directory of
  // its own).
  std::string SavedAfter(const std::string& keys) {
    TempDir own;
    WriteFile(own / "pelgo.dat", dat_);
    WriteFile(own / "pelgo.in", in_);
    ChildResult result = RunChild(PELGO_HEADLESS_BIN, {own.path(), {"--keys", keys}});
    EXPECT_EQ(result.status, 0) << result.err;
    return ReadFile(own / "pelgo.out");
  }

  // The same after the keys of Run and Start.
  const std::string& Saved() {
    static const std::string saved = SavedAfter(kEditKeys);
    return saved;
  }

  // Names in the directory that look like a temporary of the save.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const std::string& name : ListDir(dir_.path())) {
      if (name.rfind("pelgo.out.", 0) == 0) names.push_back(name);
    }
    return names;
  }

  static constexpr const char* kEditKeys = "2d.d\\e";

  TempDir dir_;
  std::string dat_, in_;
};

#ifdef PELGO_FAULT_SHIM
constexpr bool kHaveShim = true;
#else
constexpr bool kHaveShim = false;
#endif

// A shim fault: CALL fails with err on files whose name starts with prefix ("nofile" alone:
// no descriptor left once the program has started); err 0 lets it through. With a gate (a
// FIFO), the first such call waits until the FIFO has been opened for writing and closed.
inline std::vector<std::string> WithShimFault(const std::string& call, const std::string& prefix,
                                              int err, const std::string& gate = "") {
#ifdef PELGO_FAULT_SHIM
  std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
  // The shim comes before the sanitizer runtime in the list of preloaded libraries.
  if (!asan.empty()) asan += ":";
  asan += "verify_asan_link_order=0";
  // The leak check at exit needs descriptors of its own.
  if (call == "nofile") asan += ":detect_leaks=0";
  return {
      "/usr/bin/env", std::string("LD_PRELOAD=") + PELGO_FAULT_SHIM,
      "PELGO_FAULT=" + (prefix.empty() ? call : call + ":" + prefix + ":" + std::to_string(err)),
      "PELGO_FAULT_GATE=" + gate, "ASAN_OPTIONS=" + asan};
#else
  (void)call, (void)prefix, (void)err, (void)gate;
  return {};
#endif
}

}  // namespace pelgo_test
