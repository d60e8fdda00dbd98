/*
 * Reads this computer's identity from a JSON file, or makes one and stores it when the read gives
 * nothing valid. A new identity is returned only after its file is written, so a caller never
 * receives an id whose write failed.
 */
#include "devices/store/machine_identity.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/store_failures.h"
#include "core/timestamp.h"
#include "core/uuid.h"

namespace elvast::devices {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is tested first: 8 characters of prefix and 24 digits make 32, which also keeps the
// start of the digit check inside the string.
bool is_machine_id(std::string_view id) {
  constexpr std::string_view prefix = "machine_";
  return id.size() == prefix.size() + 24 && id.starts_with(prefix) &&
         std::all_of(id.begin() + prefix.size(), id.end(), is_hex_digit);
}

std::optional<MachineIdentity> read_identity(const std::filesystem::path& file) {
  auto document = read_json_file(file);
  if (!document) return std::nullopt;
  const std::string* id = json_text_member(*document, "id");
  const std::string* created_at = json_text_member(*document, "createdAt");
  if (id == nullptr || created_at == nullptr || !is_machine_id(*id)) return std::nullopt;
  return MachineIdentity{*id, *created_at};
}

}  // namespace

std::expected<MachineIdentity, ApiError> read_or_make_machine_identity(const std::filesystem::path& file) {
  if (auto kept = read_identity(file)) return std::move(*kept);
  // Cutting the UUID to 24 characters gives the length is_machine_id demands, so the next read
  // keeps this identity.
  MachineIdentity identity{"machine_" + new_uuid_simple().substr(0, 24), now_timestamp()};
  auto text = write_json(Json{{"id", identity.id}, {"createdAt", identity.created_at}});
  if (!text) return std::unexpected(file_failure(text.error().message));
  if (auto written = write_file_atomically(file, *text); !written) {
    return std::unexpected(file_failure(written.error().message));
  }
  return identity;
}

}  // namespace elvast::devices
