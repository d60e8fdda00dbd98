#pragma once
// Test helpers: package folders written with a manifest whose digests match
// their files, and a registry in a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/json.h"
#include "core/sha256.h"
#include "core/temp_folder.h"
#include "packages/package_registry.h"

namespace elvast::packages::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package version's files and the manifest that lists them.
struct PackageSource {
  std::string id;
  std::string version;
  std::map<std::string, std::string> files = {{"app.js", "export default 1;\n"}};
  Json extra = Json::object();  // top-level keys that replace the manifest's (null removes one)

  Json manifest() const {
    Json listed = Json::object();
    for (const auto& [path, bytes] : files) listed[path] = sha256_hex(bytes);
    Json document = {{"id", id}, {"version", version}, {"name", "Package " + id}, {"hostApi", 1}, {"files", listed}};
    for (const auto& [key, value] : extra.items()) {
      if (value.is_null()) document.erase(key);
      else document[key] = value;
    }
    return document;
  }

  // Writes the files and package.json into `folder`.
  void write_to(const std::filesystem::path& folder) const {
    for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
    write_file(folder / "package.json", manifest().dump());
  }
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    auto opened = open_packages(data_.path());
    ASSERT_TRUE(opened) << opened.error().message;
    registry_ = *opened;
  }

  std::filesystem::path root() const { return data_.path() / "packages"; }

  // Writes the version straight into the registry, as an install would leave it.
  void place(const PackageSource& source) { source.write_to(root() / source.id / source.version); }

  PackageRegistryState state() const { return registry_->snapshot(); }

  TempFolder data_;
  std::shared_ptr<PackageRegistry> registry_;
};

}  // namespace elvast::packages::testing
