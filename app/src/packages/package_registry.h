#pragma once
// The package registry: for every package, which version is active, which
// version worked before it, and which versions were reported failing. It
// lives in <data>/packages and keeps its state in packages/state.json; one
// registry is opened per windowed process and published for every user.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::packages {

// The host API this program offers to packages; a manifest must declare it.
inline constexpr int kHostApi = 1;

struct BuiltinPackage {
  std::string_view id;
  std::string_view version;  // ships inside the program; runs while no installed version is active
};

// The packages that ship inside the program, in listing order.
inline constexpr BuiltinPackage kBuiltinPackages[] = {
    {"memory", "0.3.0"}, {"chat", "0.1.0"},    {"agents", "0.2.0"},           {"canvas", "0.2.0"},
    {"compute", "0.2.0"}, {"corvana", "0.1.0"}, {"feed-templates", "bundled"},
};

// The built-in version of the id, or none for a package that does not ship.
std::optional<std::string_view> builtin_version(std::string_view id);

struct PackageRegistryState {
  std::map<std::string, std::string> active;      // id -> the version the person chose
  std::map<std::string, std::string> known_good;  // id -> the version the last activation replaced
  std::vector<Json> failed;                       // failure records, oldest first, kept as read

  bool operator==(const PackageRegistryState&) const = default;
};

// The id's active entry, else its built-in version, else "".
std::string active_version(const PackageRegistryState& state, std::string_view id);

class PackageRegistry {
 public:
  PackageRegistry(std::filesystem::path root, PackageRegistryState state)
      : root_(std::move(root)), state_(std::move(state)) {}

  // <data>/packages; fixed for the registry's life.
  const std::filesystem::path& root() const { return root_; }

  // Runs `use(state)` with the registry's lock held. A change and the write
  // of the state file that records it belong in one call, so the file always
  // holds a whole change.
  template <class Use>
  decltype(auto) with_state(Use&& use) {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(state_);
  }
  template <class Use>
  decltype(auto) with_state(Use&& use) const {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(std::as_const(state_));
  }
  // A copy taken under the lock, for work that touches the disk without it.
  PackageRegistryState snapshot() const;

  // Held for the whole install of a version of the package: installs of one
  // package share its staging folder, so they take turns; other packages
  // install meanwhile.
  std::unique_lock<std::mutex> lock_installs_of(std::string_view id);

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  PackageRegistryState state_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> install_locks_;  // under mutex_
};

// Creates <data>/packages when missing (a failure is the 503 file error) and
// reads its state file. A missing, unreadable or malformed state file, or any
// part of it of the wrong shape, starts that part empty without complaint.
std::expected<std::shared_ptr<PackageRegistry>, ApiError> open_packages(const std::filesystem::path& data_folder);

// Replaces <root>/state.json with the state, pretty-printed with keys in
// byte order; the caller holds the registry's lock. On failure the file keeps
// its previous content and the error is the 503 file error.
std::expected<void, ApiError> write_package_state(const std::filesystem::path& root, const PackageRegistryState& state);

// The process-wide registry. Only the first publication takes effect; before
// it, `published_package_registry` gives null and every user copes with that.
void set_package_registry(std::shared_ptr<PackageRegistry> registry);
std::shared_ptr<PackageRegistry> published_package_registry();

}  // namespace elvast::packages
