#pragma once
// Keeping the person's folder safe while a copy of it works elsewhere: a
// snapshot digest and a working copy beside the folder before the run, and
// afterwards a swap that happens only when the folder is still exactly as it
// was. The replaced folder is kept; every failure says where the returned
// work is.
#include <expected>
#include <filesystem>
#include <string>

#include "core/api_error.h"

namespace elvast::devices {

struct StagedWork {
  std::filesystem::path local_folder;     // canonical
  std::filesystem::path result_folder;    // <recovery>/result
  std::filesystem::path recovery_folder;  // <parent>/.elvast-recovery-<32 hex>
  std::string digest;                     // SHA-256 of the folder's archive, 32 bytes
};

std::expected<StagedWork, ApiError> stage_returned_work(const std::filesystem::path& local_folder);

// Swaps the result folder into the local folder's place and gives the path
// of <recovery>/before, which now holds the folder as it stood. Every
// failure carries the words of `not_replaced_error`.
std::expected<std::filesystem::path, ApiError> replace_local_folder(const StagedWork& staged);

// "<message> Local work was not replaced. Returned work, if received, is kept
// at <result folder>." with the same status.
ApiError not_replaced_error(const ApiError& inner, const std::filesystem::path& result_folder);

bool folder_matches_digest(const std::string& digest, const std::filesystem::path& folder);

}  // namespace elvast::devices
