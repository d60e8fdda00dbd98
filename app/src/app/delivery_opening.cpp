#include "app/delivery_opening.h"

#include <fmt/format.h>

#include "app/app.h"
#include "corvana/api/routes/corvana_services.h"
#include "chat/store/service/chat_service.h"
#include "delivery/service/chat_delivery_link.h"
#include "delivery/service/corvana_delivery.h"
#include "delivery/service/delivery_service.h"
#include "delivery/sources/release_sources_adapters.h"
#include "delivery/store/job_folders.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"
#include "devices/store/host_grants.h"

namespace elvast {

std::expected<void, std::string> open_delivery_service(App& app) {
  if (!app.memory_store || !app.corvana_store || !app.devices_store || !app.corvana_services) return {};
  std::shared_ptr<devices::DevicesStore> devices = app.devices_store;
  delivery::DeliveryServices services;
  services.corvana = app.corvana_store;
  services.release_storage = delivery::corvana_release_storage(app.corvana_store);
  services.app_data = delivery::memory_app_data(app.memory_store);
  services.grant_lookup = [devices](const std::filesystem::path& folder) -> std::optional<delivery::FolderGrant> {
    auto grant = devices::grant_for_folder(*devices, folder);
    if (!grant) return std::nullopt;
    return delivery::FolderGrant{grant->folder, grant->programs};
  };
  services.find_program = [devices](std::string_view key) { return devices->host().find_program(key); };
  // Jobs that end are recorded in their project's notes beside the chat turn that asked for them.
  services.memory = app.memory_store;
  if (app.chat) services.chat = app.chat->store;
  auto opened = delivery::open_delivery(app.data_folder, std::move(services));
  if (!opened) return std::unexpected(fmt::format("{} ({})", opened.error().message, opened.error().status));
  app.agent_folders = std::make_unique<AgentFolderSource>([devices, jobs = (*opened)->store] {
    std::vector<std::filesystem::path> folders = delivery::job_writable_folders(*jobs);
    auto grants = devices::list_host_grants(*devices);
    // Unread grants could be anywhere: nowhere is outside them then.
    if (!grants) return std::vector<std::filesystem::path>{"/"};
    for (const devices::HostGrant& grant : *grants) folders.emplace_back(grant.folder);
    return folders;
  });
  app.delivery = *opened;
  app.corvana_services->delivery = delivery::corvana_delivery(*opened);
  // Chat reaches jobs and the runner through delivery; set before the
  // service is shared with any request.
  if (app.chat) app.chat->delivery = delivery::chat_delivery(std::move(*opened));
  return {};
}

}  // namespace elvast
