// Runs one fuzz harness once over each file of its seed corpus, as
// libFuzzer's `-runs=0` does, in an ordinary program of the main build: the
// harness calls the module libraries the program itself is made of, so
// `make test` compiles the harness and nothing else a second time, and the
// sanitizer build runs the corpus under its sanitizers.
//
//   fuzz_corpus_<name> <corpus folder>
//
// A harness that finds a fault traps or aborts. The input it was given is
// named on the standard error first, so the failing test's output ends with
// the file to look at.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(argv[1], error)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  if (error || inputs.empty()) {
    std::fprintf(stderr, "%s: no seed inputs (%s)\n", argv[1], error ? error.message().c_str() : "empty");
    return 1;
  }
  // The same order on every machine, so a failure is met the same way again.
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "%s: could not be opened\n", path.c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    std::fprintf(stderr, "%s\n", path.filename().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs\n", inputs.size());
  return 0;
}
