#pragma once
// Where the jobs of a delivery folder may write: the folders of every job's
// access, and each job's own temporary and Claude Code folders in the
// delivery folder.
#include <filesystem>
#include <string_view>
#include <vector>

#include "delivery/store/delivery_store.h"

namespace elvast::delivery {

// The job's temporary folder, where its commands keep their scratch files.
std::filesystem::path job_scratch_folder(const std::filesystem::path& delivery_folder, std::string_view job_id);

// Where the job's Claude Code keeps its sessions and sign-in for the job's
// whole life: a later turn or a restarted runner continues its session there.
std::filesystem::path job_claude_state_folder(const std::filesystem::path& delivery_folder, std::string_view job_id);

// Every folder a job of the store may write now, as the jobs' access records
// hold them (granted, widened, scratch), with the folders that hold every
// job's temporary and Claude Code folders. When the store cannot be read, the
// root folder: where jobs may write is then unknown, so nowhere is outside.
std::vector<std::filesystem::path> job_writable_folders(DeliveryStore& store);

}  // namespace elvast::delivery
