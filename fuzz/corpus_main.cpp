// Runs one fuzz harness once over each file of its seed corpus, as
// libFuzzer's `-runs=0` does, in an ordinary program of the main build: the
// harnesses call the module libraries the program itself is made of, so
// `make test` compiles the harnesses and nothing else a second time, and the
// sanitizer build runs the corpus under its sanitizers.
//
//   fuzz_corpus <harness> <corpus folder>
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
#include <string_view>
#include <system_error>
#include <vector>

#include "corpus_harnesses.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <harness> <corpus folder>\n", argv[0]);
    return 2;
  }
  using elvast::fuzz::kCorpusHarnesses;
  const std::string_view name = argv[1];
  const auto* harness = std::find_if(std::begin(kCorpusHarnesses), std::end(kCorpusHarnesses),
                                     [&](const auto& known) { return known.name == name; });
  if (harness == std::end(kCorpusHarnesses)) {
    std::fprintf(stderr, "%s: no such harness\n", argv[1]);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(argv[2], error)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  if (error || inputs.empty()) {
    std::fprintf(stderr, "%s: no seed inputs (%s)\n", argv[2], error ? error.message().c_str() : "empty");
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
    harness->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs\n", inputs.size());
  return 0;
}
