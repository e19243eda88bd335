// Runs a fuzz target's entry point over its seed corpus without libFuzzer:
// each file as it is, every cut-off start of it (up to 4 KiB), and copies
// with one byte flipped at a time (every byte of the first 512, then every
// 64th). A crash or a sanitizer report fails the ctest that runs it.
//
// Usage: <target>_corpus PATH...   (files, or directories of files)
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long runs = 0;

void run(const std::vector<uint8_t>& bytes, size_t size) {
  // A copy of exactly `size` bytes, so that a read past the end is caught
  // by the sanitizers rather than landing in the rest of the buffer.
  std::vector<uint8_t> input(bytes.begin(), bytes.begin() + static_cast<long>(size));
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  ++runs;
}

void exercise(const std::vector<uint8_t>& bytes) {
  run(bytes, bytes.size());
  const size_t cuts = std::min<size_t>(bytes.size(), 4096);
  for (size_t n = 0; n < cuts; ++n) run(bytes, n);
  std::vector<uint8_t> flipped = bytes;
  for (size_t i = 0; i < flipped.size(); i += i < 512 ? 1 : 64) {
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xff), uint8_t(flipped[i] ^ 0x80)}) {
      const uint8_t keep = flipped[i];
      flipped[i] = value;
      run(flipped, flipped.size());
      flipped[i] = keep;
    }
  }
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    struct stat st {};
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "corpus: %s: not found\n", argv[i]);
      return 2;
    }
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(argv[i]);
      continue;
    }
    DIR* dir = opendir(argv[i]);
    if (dir == nullptr) return 2;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') files.push_back(std::string(argv[i]) + "/" + e->d_name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "corpus: no seed files given\n");
    return 2;
  }
  run({}, 0);
  for (const std::string& path : files) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
      std::fprintf(stderr, "corpus: %s: cannot read\n", path.c_str());
      return 2;
    }
    exercise(bytes);
  }
  std::printf("corpus: %zu seeds, %ld runs, no crash\n", files.size(), runs);
  return 0;
}
