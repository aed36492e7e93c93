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

  // Runs `wrapper... pelgo-headless --keys KEYS` in the directory. The keys edit the routes,
  // so a save that went through would change "pelgo.out".
  ChildResult Run(std::vector<std::string> wrapper, bool as_nobody = false) {
    std::string program = PELGO_HEADLESS_BIN;
    std::vector<std::string> args = {"--keys", "2d.d\\e"};
    if (!wrapper.empty()) {
      program = wrapper.front();
      wrapper.erase(wrapper.begin());
      wrapper.push_back(PELGO_HEADLESS_BIN);
      args.insert(args.begin(), wrapper.begin(), wrapper.end());
    }
    ChildOptions options;
    options.dir = dir_.path();
    options.args = args;
    options.as_nobody = as_nobody;
    ChildResult result = RunChild(program, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  TempDir dir_;
  std::string dat_, in_;
};

#ifdef PELGO_FAULT_SHIM
constexpr bool kHaveShim = true;
#else
constexpr bool kHaveShim = false;
#endif

// A shim fault: CALL fails with err on files whose name starts with prefix ("nofile" alone:
// no descriptor left once the program has started).
inline std::vector<std::string> WithShimFault(const std::string& call, const std::string& prefix,
                                              int err) {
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
      "ASAN_OPTIONS=" + asan};
#else
  (void)call, (void)prefix, (void)err;
  return {};
#endif
}

}  // namespace pelgo_test
