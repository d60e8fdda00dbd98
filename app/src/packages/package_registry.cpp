/*
 * Loads the registry state from state.json, answers which version of an id is active, writes the
 * state back and holds the process-wide registry pointer. One mutex guards both the state and the
 * table of install locks, while each install lock serialises the installs of a single id. A
 * registry is opened first and published afterwards; readers get null until then.
 */
#include "packages/package_registry.h"

#include <atomic>

#include "core/atomic_file.h"
#include "core/store_failures.h"
#include "core/json_file.h"
#include "core/json_writer.h"

namespace elvast::packages {
namespace {

namespace fs = std::filesystem;

// The members of an object whose values are texts; anything else is skipped.
std::map<std::string, std::string> text_map(const Json& document, std::string_view key) {
  std::map<std::string, std::string> map;
  auto found = document.find(key);
  if (found == document.end() || !found->is_object()) return map;
  for (const auto& [id, version] : found->items()) {
    // Bad entries are dropped one by one: {"chat": "0.2.0", "canvas": 3} still yields the chat
    // entry.
    if (version.is_string()) map.emplace(id, version.get<std::string>());
  }
  return map;
}

PackageRegistryState read_state_file(const fs::path& file) {
  auto document = read_json_file(file);
  if (!document || !document->is_object()) return {};
  PackageRegistryState state;
  state.active = text_map(*document, "active");
  state.known_good = text_map(*document, "knownGood");
  if (auto failed = document->find("failed"); failed != document->end() && failed->is_array()) {
    // The records are taken over without a check of their shape, so code that looks inside one
    // must first test that it is an object.
    state.failed.assign(failed->begin(), failed->end());
  }
  return state;
}

std::atomic<std::shared_ptr<PackageRegistry>> g_published;

}  // namespace

// The returned view points into the constant table, so it stays valid for the whole run.
std::optional<std::string_view> builtin_version(std::string_view id) {
  for (const auto& package : kBuiltinPackages) {
    if (package.id == id) return package.version;
  }
  return std::nullopt;
}

std::string active_version(const PackageRegistryState& state, std::string_view id) {
  if (auto found = state.active.find(std::string(id)); found != state.active.end()) return found->second;
  return std::string(builtin_version(id).value_or(""));
}

PackageRegistryState PackageRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is complete before the guard releases the lock, so it never mixes two states.
  return state_;
}

std::unique_lock<std::mutex> PackageRegistry::lock_installs_of(std::string_view id) {
  std::mutex* install = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = install_locks_[std::string(id)];
    if (!slot) slot = std::make_unique<std::mutex>();
    install = slot.get();  // never freed while the registry lives
  }
  // The wait happens after mutex_ is released. Waiting with it held would block every reader of
  // the state for as long as another install of this id runs.
  return std::unique_lock(*install);
}

std::expected<std::shared_ptr<PackageRegistry>, ApiError> open_packages(const fs::path& data_folder) {
  fs::path root = data_folder / "packages";
  std::error_code error;
  // A folder that already exists is not an error.
  fs::create_directories(root, error);
  if (error) return std::unexpected(file_failure(error.message()));
  return std::make_shared<PackageRegistry>(root, read_state_file(root / "state.json"));
}

std::expected<void, ApiError> write_package_state(const fs::path& root, const PackageRegistryState& state) {
  Json document = {{"active", state.active}, {"knownGood", state.known_good}, {"failed", state.failed}};
  auto text = write_pretty_json(document);
  // Records kept as read are whole JSON values, so only a text that is not
  // UTF-8 could fail here, and the readers never let one in.
  if (!text) return std::unexpected(api_error(500, text.error().message));
  if (auto written = write_file_atomically(root / "state.json", *text); !written) {
    return std::unexpected(file_failure(written.error().message));
  }
  return {};
}

void set_package_registry(std::shared_ptr<PackageRegistry> registry) {
  std::shared_ptr<PackageRegistry> none;
  // The exchange succeeds only while the stored pointer is null, so a later call leaves the first
  // registry in place. The strong form matters, since the weak one may fail without cause and
  // leave nothing published.
  g_published.compare_exchange_strong(none, std::move(registry));
}

// The caller receives its own shared reference, which keeps the registry alive while it is in use.
std::shared_ptr<PackageRegistry> published_package_registry() { return g_published.load(); }

}  // namespace elvast::packages
