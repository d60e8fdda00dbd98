#pragma once
// The other computers the person keeps: a name, a kind and how each would be
// reached. Keeping a computer runs nothing and reaches nothing; work goes to
// it only once its OpenSSH connection is connected.
#include <array>
#include <expected>
#include <optional>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

inline constexpr std::size_t kComputerLimit = 50;

// In the order the add form offers them.
inline constexpr std::array<std::string_view, 8> kComputerKinds{"computer", "raspberry-pi", "cloud-computer", "phone",
                                                                "tablet",   "storage",      "router",         "other"};

struct ConnectionMethod {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<ConnectionMethod, 4> kConnectionMethods{{
    {"local-network", "Local network address"},
    {"remote-network", "Remote network address (Tailscale or similar)"},
    {"elvast-workspace", "Elvast workspace address"},
    {"none", "No address yet"},
}};

// POST /elvast/api/compute/devices/computers: the new computer's record.
std::expected<Json, ApiError> add_computer(DevicesStore& store, const Json& body);
// POST /elvast/api/compute/devices/computers/<id>/remove: deletes its
// OpenSSH files, then its connection and itself; {removed: id}.
std::expected<Json, ApiError> remove_computer(DevicesStore& store, std::string_view computer_id, const Json& body);
std::expected<Json, ApiError> read_computer_json(DevicesStore& store, std::string_view computer_id);
// The computer record with the state of its connection; never fails.
Json computer_json(DevicesStore& store, const Computer& computer, const std::optional<RemoteConnection>& connection);
std::expected<void, ApiError> insert_computer(DevicesStore& store, const Computer& computer);

}  // namespace elvast::devices
