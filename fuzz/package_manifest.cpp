// An installed package's manifest read from its version folder and checked
// against the folder's files; the folder holds one small file the manifest
// may name.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_input.h"
#include "packages/package_manifest.h"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, <root>/notes/1.0.0/ with package.json and
// a.js, removed when the run ends.
struct ScratchPackage {
  fs::path root;
  fs::path version;

  ScratchPackage() {
    char pattern[] = "/tmp/elvast-fuzz-packages-XXXXXX";
    if (!::mkdtemp(pattern)) __builtin_trap();
    root = pattern;
    version = root / "notes" / "1.0.0";
    fs::create_directories(version);
    std::ofstream(version / "a.js") << "export {};\n";
  }
  ~ScratchPackage() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const fs::path& version_folder() {
  static const ScratchPackage package;
  return package.version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = version_folder();
  std::ofstream(folder / "package.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  elvast::packages::PackageRegistryState state;
  state.active["chat"] = "0.1.0";
  (void)elvast::packages::load_package_manifest(folder.parent_path().parent_path(), state, "notes", "1.0.0");
  return 0;
}
