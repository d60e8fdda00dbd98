/*
 * Stages a copy of a local folder and later puts the worked-on copy in its place with two renames.
 * Staging records a digest of the folder's archive; the swap checks it both before and after
 * moving the folder aside, and tries to put the original back if the second check or the
 * installation fails. The recovery folder sits beside the local one so that the renames normally
 * stay within one file system, as rename requires.
 */
#include "devices/remote/returned_work.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "core/sha256.h"
#include "core/store_failures.h"
#include "core/uuid.h"
#include "devices/remote/folder_transfer.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

bool nothing_at(const fs::path& path) {
  // lstat does not follow links, so even a dangling symbolic link counts as something in the way.
  struct stat attributes{};
  return ::lstat(path.c_str(), &attributes) != 0;
}

// Puts the moved-aside folder back when its place is still free.
void restore(const fs::path& before, const fs::path& local) {
  // Whatever has taken the place meanwhile is left alone. The outcome is not reported, which is
  // why the callers' messages name the folder where the original may still be.
  if (!nothing_at(local)) return;
  std::error_code ignored;
  fs::rename(before, local, ignored);
}

}  // namespace

ApiError not_replaced_error(const ApiError& inner, const fs::path& result_folder) {
  return api_error(inner.status, fmt::format("{} Local work was not replaced. Returned work, if received, is kept at {}.",
                                             inner.message, result_folder.string()));
}

bool folder_matches_digest(const std::string& digest, const fs::path& folder) {
  // Relies on an unchanged folder packing to the same bytes. A folder that cannot be packed, or a
  // digest that is not 32 bytes long, counts as a mismatch.
  auto archive = pack_folder_tar(folder);
  return archive && digest.size() == 32 && sha256_digest(archive->bytes) == digest;
}

std::expected<StagedWork, ApiError> stage_returned_work(const fs::path& local_folder) {
  std::error_code error;
  // Resolves links and dots first, so that a link to the root folder is also caught below.
  const fs::path local = fs::canonical(local_folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  // Refused before anything is packed: the root folder would be the whole file system.
  if (local == local.root_path()) return std::unexpected(api_error(400, "Choose a project folder, not the root folder."));
  auto archive = pack_folder_tar(local);
  if (!archive) return std::unexpected(archive.error());
  StagedWork staged;
  staged.local_folder = local;
  staged.digest = sha256_digest(archive->bytes);
  staged.recovery_folder = local.parent_path() / (".elvast-recovery-" + new_uuid_simple());
  staged.result_folder = staged.recovery_folder / "result";
  fs::create_directories(staged.result_folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  // Unpacks the same bytes the digest was taken from, so the copy and the digest describe the same
  // state.
  auto unpacked = receive_remote_archive(staged.result_folder, archive->bytes);
  if (!unpacked) return std::unexpected(unpacked.error());
  return staged;
}

std::expected<fs::path, ApiError> replace_local_folder(const StagedWork& staged) {
  const auto fail = [&](ApiError inner) { return std::unexpected(not_replaced_error(inner, staged.result_folder)); };
  // The archive itself is not used: a result that cannot be packed is refused while the local
  // folder is still untouched.
  if (auto checked = pack_folder_tar(staged.result_folder); !checked) return fail(checked.error());
  if (!folder_matches_digest(staged.digest, staged.local_folder)) {
    return fail(api_error(409, "The local folder changed during the run. Compare the recovered result with your current work."));
  }
  const fs::path before = staged.recovery_folder / "before";
  std::error_code error;
  fs::rename(staged.local_folder, before, error);
  if (error) return fail(api_error(409, "The local folder is in use and could not be replaced."));
  // Catches edits made between the first check and the rename, and anything newly created at the
  // old path.
  if (!folder_matches_digest(staged.digest, before) || !nothing_at(staged.local_folder)) {
    restore(before, staged.local_folder);
    return fail(api_error(409, fmt::format("The local folder changed during replacement. The original is at {} if it "
                                           "could not be restored.",
                                           before.string())));
  }
  fs::rename(staged.result_folder, staged.local_folder, error);
  if (error) {
    const std::string reason = error.message();
    restore(before, staged.local_folder);
    return fail(api_error(409, fmt::format("The result could not be installed ({}). The original is at {} if it could "
                                           "not be restored.",
                                           reason, before.string())));
  }
  return before;
}

}  // namespace elvast::devices
