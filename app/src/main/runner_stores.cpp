/*
 * Opens the memory store of the profile saved in the data folder, then builds the chat and agents
 * stores on that one handle, all under the profile's id. The first step that fails ends the work
 * with a sentence saying why; a folder with no profile file gives an empty result instead of an
 * error.
 */
#include "main/runner_stores.h"

#include <system_error>

#include <fmt/format.h>

#include "core/json_file.h"
#include "core/local_profile.h"
#include "feed/feed.h"
#include "memory/store/memory_store.h"

namespace elvast {
namespace {

// A message "Not found" with status 404 becomes "Not found (404)".
std::string describe(const ApiError& error) { return fmt::format("{} ({})", error.message, error.status); }

}  // namespace

std::expected<std::optional<RunnerStores>, std::string> open_runner_stores(const std::filesystem::path& data_folder) {
  const auto profile_file = data_folder / "desktop" / "profile.json";
  std::error_code error;
  if (!std::filesystem::exists(profile_file, error)) return std::nullopt;
  auto text = read_file_bytes(profile_file);
  if (!text) return std::unexpected(fmt::format("the profile could not be read ({})", text.error().message));
  auto profile = read_local_profile(*text);
  if (!profile) return std::unexpected(fmt::format("the profile could not be read ({})", profile.error().message));
  auto memory = memory::open_memory_store(data_folder / "memory", profile->id);
  if (!memory) return std::unexpected(describe(memory.error()));
  for (const char* folder : {"home", "turns"}) {
    std::filesystem::create_directories(data_folder / "chat" / folder, error);
    // Folders that already exist set no error, so a repeated start passes here.
    if (error) return std::unexpected(fmt::format("the chat folders could not be made ({})", error.message()));
  }
  if (auto feed = feed::create_feed_table(**memory); !feed) return std::unexpected(describe(feed.error()));
  auto chat = chat::open_chat_schema(*memory, profile->id);
  if (!chat) return std::unexpected(describe(chat.error()));
  // Agents come last because the memory handle is moved away here; the steps above still need it.
  auto agents = agents::open_agents_store(std::move(*memory), profile->id);
  if (!agents) return std::unexpected(describe(agents.error()));
  return RunnerStores{std::move(*agents), std::move(*chat)};
}

}  // namespace elvast
