/*
 * Decides which services a process's ChatGPT context points to and passes that choice between
 * processes through one sealed file in the data folder. The windowed opener either writes the file
 * from the test services or removes it, while the runner's opener only reads it and falls back to
 * the hosted services. The windowed opener therefore has to finish before the runner's opener
 * reads, or the runner may see an earlier choice. Writer and reader must agree on the path, the
 * JSON keys and the sealing key.
 */
#include "chat/chatgpt/chatgpt_connection.h"

#include <fmt/format.h>

#include <system_error>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_file.h"

namespace elvast::chatgpt {
namespace {

constexpr std::string_view kServicesFile = "services.dpapi";

std::filesystem::path services_file(const std::filesystem::path& data_folder) {
  return data_folder / "chat" / "chatgpt" / kServicesFile;
}

std::expected<void, std::string> record_services(const std::filesystem::path& data_folder, const Sealer& sealer,
                                                 const ChatgptServices& services) {
  // The keys must match those looked up in recorded_services. An absent certificate is stored as
  // null, which reads back as no certificate, so the recording compares equal to the services it
  // came from.
  const Json text{{"accountsOrigin", services.accounts_origin},
                  {"modelsOrigin", services.models_origin},
                  {"signinClientId", services.signin_client_id},
                  {"certificate", services.certificate_pem ? Json(*services.certificate_pem) : Json(nullptr)}};
  auto sealed = sealer.seal(text.dump());
  if (!sealed) return std::unexpected(sealed.error().message);
  const auto file = services_file(data_folder);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(error.message());
  // Owner-only permissions; the parent folder must exist by now, hence the step above.
  auto written = write_file_atomically(file, *sealed, 0600);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// A missing file, a failed unseal, text that is not a JSON object and a missing origin or client
// id all give nullopt, so callers cannot tell them apart.
std::optional<ChatgptServices> recorded_services(const std::filesystem::path& data_folder, const Sealer& sealer) {
  auto bytes = read_file_bytes(services_file(data_folder));
  if (!bytes) return std::nullopt;
  auto plain = sealer.unseal(*bytes);
  if (!plain) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // below rejects.
  const Json value = Json::parse(*plain, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto accounts = text("accountsOrigin");
  auto models = text("modelsOrigin");
  auto client = text("signinClientId");
  if (!accounts || !models || !client) return std::nullopt;
  // The certificate alone is optional: null or a missing key leaves it unset without rejecting the
  // recording.
  return ChatgptServices{*accounts, *models, *client, text("certificate")};
}

std::shared_ptr<const ChatgptContext> context_of(ChatgptServices services, const Sealer& sealer) {
  return std::make_shared<const ChatgptContext>(ChatgptContext{std::move(services), sealer});
}

}  // namespace

std::expected<std::shared_ptr<const ChatgptContext>, std::string> open_windowed_chatgpt_context(
    const std::filesystem::path& data_folder, const Sealer& sealer, const std::optional<ChatgptServices>& test_services) {
  if (test_services) {
    // Written (and flushed to the disk) only when it changed: a fixture
    // starts the program many times with the same services.
    if (recorded_services(data_folder, sealer) == test_services) return context_of(*test_services, sealer);
    if (auto recorded = record_services(data_folder, sealer, *test_services); !recorded) {
      return std::unexpected(fmt::format("The ChatGPT services of test mode could not be recorded ({}).", recorded.error()));
    }
    return context_of(*test_services, sealer);
  }
  std::error_code error;
  // Removing a file that does not exist sets no error, so a first hosted start passes; a real
  // failure stops the start, since a leftover recording would still steer the runner.
  std::filesystem::remove(services_file(data_folder), error);
  if (error) return std::unexpected(fmt::format("The ChatGPT services file could not be removed ({}).", error.message()));
  return context_of(hosted_chatgpt_services(), sealer);
}

std::shared_ptr<const ChatgptContext> open_runner_chatgpt_context(const std::filesystem::path& data_folder,
                                                                  const Sealer& sealer) {
  return context_of(recorded_services(data_folder, sealer).value_or(hosted_chatgpt_services()), sealer);
}

ChatgptServices fixture_chatgpt_services(std::string origin, std::string certificate_pem) {
  while (origin.ends_with('/')) origin.pop_back();
  ChatgptServices services = hosted_chatgpt_services();
  // Copied here and moved on the next line; swapping the two would leave this origin moved-from.
  services.accounts_origin = origin;
  services.models_origin = std::move(origin);
  services.certificate_pem = std::move(certificate_pem);
  return services;
}

}  // namespace elvast::chatgpt
