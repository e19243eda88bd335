// Runs a fuzz target's LLVMFuzzerTestOneInput over every file of a seed
// corpus directory, for builds without libFuzzer. Exits 1 when the
// directory is missing or empty, so a lost corpus is noticed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++files;
  }
  if (ec || files == 0) {
    std::fprintf(stderr, "%s: no seed files\n", argv[1]);
    return 1;
  }
  std::printf("%d seed files run\n", files);
  return 0;
}
