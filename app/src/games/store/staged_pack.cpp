/*
 * Takes a signed pack into the store in two steps. receive_pack verifies the envelope, makes a
 * fresh folder under the incoming folder and lets the pack check feed the file in it; commit_pack
 * renames that folder to its version's place and records the change. Until the commit the
 * StagedPack owns the folder, so an early return deletes half-written files. install_pack_folder
 * runs both steps for a pack already on this computer and holds the store lock throughout, since
 * the two steps do not take it themselves.
 */
#include "games/store/staged_pack.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "core/io_error.h"
#include "games/store/pack_check.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// The pack file being written; closed when it goes out of scope.
class PackFileWriter {
 public:
  explicit PackFileWriter(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644)) {}
  ~PackFileWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  PackFileWriter(const PackFileWriter&) = delete;
  PackFileWriter& operator=(const PackFileWriter&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // One write may take fewer bytes than it was offered: if 6 of 10 are taken, the loop drops those
  // 6 and offers the last 4. A call interrupted by a signal is made again. Empty input succeeds
  // without a write.
  std::expected<void, std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return std::unexpected(io_error_from_errno(errno).message);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::expected<void, std::string> flush() {
    if (::fsync(fd_) != 0) return std::unexpected(io_error_from_errno(errno).message);
    return {};
  }

 private:
  int fd_ = -1;
};

std::uint64_t wall_nanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives 0; the plain cast would wrap to a huge number.
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
}

std::expected<void, std::string> write_text_file(const fs::path& path, std::string_view text) {
  PackFileWriter file(path);
  if (!file.is_open()) return std::unexpected(io_error_from_errno(errno).message);
  return file.write_all(text);
}

// Keeps exactly the folders of the current and the previous version.
void remove_unneeded_versions(const PackStore& store, const PackState& state) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(store.versions_folder(), error)) {
    const std::string name = entry.path().filename().string();
    // With current 7 and previous 5, the folders named 7 and 5 stay and one named 6 goes.
    const bool keep = name == (state.current ? std::to_string(*state.current) : "") ||
                      name == (state.previous ? std::to_string(*state.previous) : "");
    std::error_code ignored;
    if (!keep) fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

// The moved-from object is marked committed, so its destructor leaves the folder to the new owner.
StagedPack::StagedPack(StagedPack&& other) noexcept
    : folder_(std::move(other.folder_)), manifest_(std::move(other.manifest_)), committed_(other.committed_) {
  other.committed_ = true;
}

StagedPack::~StagedPack() {
  if (committed_ || folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::expected<StagedPack, Rejection> receive_pack(const PackStore& store, const Envelope& envelope, ByteSource& source) {
  auto manifest = read_signed_manifest(store.keys(), envelope);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto checked = check_manifest(*manifest, store.target()); !checked) return std::unexpected(checked.error());
  const fs::path folder = store.incoming_folder() / fmt::format("{}-{}", manifest->version, wall_nanoseconds());
  // Made before the folder exists, so each failure below removes whatever was written. The writer
  // declared further down is destroyed first, so the pack file is closed before its folder is
  // deleted.
  StagedPack staged(folder, std::move(*manifest));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(disk_rejection(error.message()));
  if (auto written = write_text_file(folder / "envelope.json", envelope_text(envelope)); !written) {
    return std::unexpected(disk_rejection(written.error()));
  }
  PackFileWriter file(staged.file());
  if (!file.is_open()) return std::unexpected(disk_rejection(io_error_from_errno(errno).message));
  auto checked = check_pack(staged.manifest(), store.target(), source,
                            [&file](std::string_view chunk) { return file.write_all(chunk); });
  if (!checked) return std::unexpected(checked.error());
  // The pack's bytes must have reached the disk before commit_pack gives them their final name.
  if (auto flushed = file.flush(); !flushed) return std::unexpected(disk_rejection(flushed.error()));
  return staged;
}

std::expected<PackState, std::string> commit_pack(const PackStore& store, StagedPack& staged, std::string_view source) {
  const std::uint64_t version = staged.manifest().version;
  const fs::path target = store.version_folder(version);
  std::error_code error;
  // A rename onto a folder with files in it fails, so leftovers of the same version go first. A
  // target that does not exist is no error.
  fs::remove_all(target, error);
  if (error) return std::unexpected(error.message());
  fs::rename(staged.folder(), target, error);
  if (error) return std::unexpected(error.message());
  staged.committed_ = true;
  PackState state = read_pack_state(store);
  // Current 6 and previous 5 become 7 and 6 when 7 is installed; installing 6 again keeps 5 as
  // previous.
  if (state.current != version) {
    state.previous = state.current;
    state.current = version;
  }
  const std::string detail = fmt::format("{} ({})", staged.manifest().label, source);
  if (auto recorded = record_pack_event(store, state, version, "installed", detail); !recorded) {
    return std::unexpected(recorded.error());
  }
  // Comes after the record: if recording fails, the folders of the older versions have not been
  // touched.
  remove_unneeded_versions(store, state);
  return state;
}

std::expected<std::optional<std::uint64_t>, Rejection> install_pack_folder(const PackStore& store,
                                                                           const fs::path& folder) {
  auto lock = lock_pack_store(store);
  if (!lock) return std::unexpected(disk_rejection(lock.error()));
  auto envelope = read_stored_envelope(folder / "envelope.json");
  if (!envelope) return std::unexpected(envelope.error());
  auto manifest = read_signed_manifest(store.keys(), *envelope);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto checked = check_manifest(*manifest, store.target()); !checked) return std::unexpected(checked.error());
  // With 7 as the highest stored version, 7 or anything below ends here, before the pack file is
  // opened.
  if (manifest->version <= highest_stored_version(read_pack_state(store))) return std::optional<std::uint64_t>();
  auto source = FileByteSource::open(folder / manifest->file);
  if (!source) return std::unexpected(Rejection{RejectionKind::corrupt, "the bundled pack is missing"});
  auto staged = receive_pack(store, *envelope, *source);
  if (!staged) return std::unexpected(staged.error());
  if (auto committed = commit_pack(store, *staged, "shipped with the app"); !committed) {
    return std::unexpected(disk_rejection(committed.error()));
  }
  return std::optional<std::uint64_t>(manifest->version);
}

}  // namespace elvast
