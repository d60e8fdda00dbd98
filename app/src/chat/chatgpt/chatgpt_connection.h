#pragma once
// How a process of the program reaches the ChatGPT connection: the user's
// sealer and the services its requests go to. The windowed process decides
// the services (the hosted ones, or in test mode the fixture's); the runner
// it starts follows what the windowed process recorded, so both talk to the
// same services and a test's runner never calls out to the hosted ones.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "chat/chatgpt/chatgpt_sessions.h"

namespace elvast::chatgpt {

// The windowed process's context: `test_services` in test mode, else the
// hosted services. The choice is recorded, sealed under the user's key, in
// the connection's folder (test mode) or removed from it (hosted), so a
// recording can neither be forged nor outlive the test that made it.
std::expected<std::shared_ptr<const ChatgptContext>, std::string> open_windowed_chatgpt_context(
    const std::filesystem::path& data_folder, const Sealer& sealer, const std::optional<ChatgptServices>& test_services);

// The runner's context: the services the windowed process recorded, else the
// hosted ones. A recording that does not unseal under the user's key counts
// as none.
std::shared_ptr<const ChatgptContext> open_runner_chatgpt_context(const std::filesystem::path& data_folder,
                                                                  const Sealer& sealer);

// The services of test mode: both origins are the fixture's service origin,
// trusted through the fixture's certificate.
ChatgptServices fixture_chatgpt_services(std::string origin, std::string certificate_pem);

}  // namespace elvast::chatgpt
