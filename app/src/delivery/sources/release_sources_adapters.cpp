/*
 * Connects the release runtime's two interfaces to the stores of this program. One adapter
 * forwards release and artifact calls to the Corvana store, the other forwards branch calls to
 * Memory, and a separate callable lets release creation read a project's branch. Nothing is
 * cached: each object holds only a shared pointer, which keeps its store alive as long as the
 * handle is in use. Results and errors pass through unchanged, so statuses and messages are
 * decided in the functions called.
 */
#include "delivery/sources/release_sources_adapters.h"

#include "core/try.h"
#include "corvana/api/routes/corvana_window.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/releases/records/artifact_reading.h"
#include "delivery/runtime/scratch_branch.h"
#include "memory/app_data/app_branches.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery {
namespace {

// The fields are filled by position: the entry must come first in PackageManifest and the file map
// second.
corvana::PackageManifest package_of(const PackagedFiles& files) { return {files.entry, files.files}; }

class CorvanaReleaseStorage final : public ReleaseStorage {
 public:
  // The store must not be null, since the methods that use it dereference the pointer without a
  // check.
  explicit CorvanaReleaseStorage(std::shared_ptr<corvana::CorvanaStore> store) : store_(std::move(store)) {}

  std::expected<Json, ApiError> read_release_json(std::string_view project_id, std::string_view release_id) override {
    return corvana::read_release_json(*store_, project_id, release_id);
  }
  std::expected<bool, ApiError> release_name_taken(std::string_view project_id, std::string_view name) override {
    return corvana::release_name_taken(*store_, project_id, name);
  }
  std::expected<void, ApiError> check_artifact_stored(const PackagedFiles& files) override {
    return corvana::check_artifact_stored(*store_, package_of(files));
  }
  std::expected<std::string, ApiError> read_artifact_file(const PackagedFiles& files, std::string_view path) override {
    return corvana::read_artifact_file(*store_, package_of(files), path);
  }
  // The id is derived from the file map alone. The entry plays no part, so two packages with the
  // same files and different entries share one id.
  std::string artifact_id(const PackagedFiles& files) const override { return corvana::artifact_id_of(files.files); }
  std::expected<std::map<std::string, FileFingerprint>, std::string> manifest_from_json(
      const Json& value) const override {
    // The error here is plain text and not an ApiError, so the caller has to choose the status.
    return corvana::read_manifest(value);
  }
  std::string content_type_for(std::string_view path) const override {
    return std::string(corvana::content_type_for_extension(path));
  }

 private:
  std::shared_ptr<corvana::CorvanaStore> store_;
};

class MemoryAppData final : public AppDataBranches {
 public:
  explicit MemoryAppData(std::shared_ptr<memory::MemoryStore> store) : store_(std::move(store)) {}

  std::expected<Branch, ApiError> find_app_branch(std::string_view branch_id) override {
    return memory::find_app_branch(*store_, branch_id);
  }
  std::expected<Json, ApiError> read_app_branch_json(std::string_view branch_id) override {
    return memory::read_app_branch_json(*store_, branch_id);
  }
  std::expected<void, ApiError> write_runtime_branch(const Branch& branch) override {
    return memory::write_runtime_branch(*store_, branch);
  }
  std::expected<std::string, ApiError> copy_branch_for_release(std::string_view source_id, std::string_view name,
                                                               std::string_view role) override {
    return memory::copy_branch_for_release(*store_, source_id, name, role);
  }
  std::expected<void, ApiError> remove_scratch_branch(std::string_view branch_id) override {
    // The namespace is needed: inside this class the bare name finds the method itself, which
    // hides the free function and does not take a store.
    return delivery::remove_scratch_branch(*store_, branch_id);
  }

 private:
  std::shared_ptr<memory::MemoryStore> store_;
};

}  // namespace

ReleaseStorageHandle corvana_release_storage(std::shared_ptr<corvana::CorvanaStore> store) {
  return std::make_shared<CorvanaReleaseStorage>(std::move(store));
}

AppDataHandle memory_app_data(std::shared_ptr<memory::MemoryStore> store) {
  return std::make_shared<MemoryAppData>(std::move(store));
}

corvana::DataBranchReader memory_branch_reader(std::shared_ptr<memory::MemoryStore> store) {
  // The lambda owns its share of the Memory store, so the reader stays usable after the caller
  // drops its own pointer. The Corvana store argument is there for the reader's signature and is
  // left unnamed because the branch comes from Memory.
  return [store = std::move(store)](corvana::CorvanaStore&, std::string_view project_id, std::string_view branch_id) {
    return memory::read_project_branch(*store, project_id, branch_id);
  };
}

}  // namespace elvast::delivery
