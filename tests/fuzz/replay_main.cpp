// Replays fuzz inputs through a target without libFuzzer, so the corpus (and every finding
// kept in it) is a regression test of the ordinary builds.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything is read first: the target moves into a working directory of its own.
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) != 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    if (S_ISDIR(info.st_mode)) {
      DIR* dir = opendir(argv[i]);
      while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.') paths.push_back(std::string(argv[i]) + "/" + entry->d_name);
      }
      if (dir != nullptr) closedir(dir);
    } else {
      paths.push_back(argv[i]);
    }
  }
  std::vector<std::vector<uint8_t>> inputs(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!ReadWhole(paths[i], inputs[i])) {
      std::fprintf(stderr, "cannot read %s\n", paths[i].c_str());
      return 1;
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    std::fprintf(stderr, "replay %s (%zu bytes)\n", paths[i].c_str(), inputs[i].size());
    LLVMFuzzerTestOneInput(inputs[i].data(), inputs[i].size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", paths.size());
  return paths.empty() ? 1 : 0;  // an empty corpus proves nothing
}
