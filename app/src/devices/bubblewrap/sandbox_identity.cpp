/*
 * Chooses which user and group of this computer a sandbox runs as. An ordinary account gets its
 * own effective ids straight back. Root takes a uid range and a gid range from the subordinate id
 * files, hashes the sandbox's id to a starting offset, and walks on from there until a uid and gid
 * pair is found that no account or group holds. A user namespace mapping the sandbox's user onto
 * that pair is then made and handed to the caller.
 */
#include "devices/bubblewrap/sandbox_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/user_namespace.h"

namespace elvast::devices {
namespace {

// The last 65,536 ids of the range systemd sets aside for containers.
constexpr IdRange kContainerIds{1'879'048'192u - 65'536u, 65'536u};
// How many ids after the sandbox's own are tried when an account has it.
constexpr unsigned kTries = 64;

// The whole text must be digits: "5 " or "-5" leaves characters unread or fails, and a value too
// large for unsigned gives nothing instead of wrapping.
std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An unreadable file reads as empty text and so falls back too. The count returned is above 0,
// which the modulo in sandbox_identity needs.
IdRange range_in(const char* file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const IdRange listed = subordinate_range(text, "root", "0");
  return listed.count > 0 ? listed : kContainerIds;
}

// The same number for the same sandbox, spread over the range.
unsigned spread(std::string_view sandbox_id) {
  std::uint32_t hash = 2166136261u;
  for (char c : sandbox_id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

bool is_account(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4'096> buffer{};
  return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

bool is_group(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::array<char, 4'096> buffer{};
  return ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

}  // namespace

// A matching line with unusable numbers is skipped, so a later line of the same account can still
// answer.
IdRange subordinate_range(std::string_view text, std::string_view account, std::string_view account_id) {
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // Clamped because a last line without a newline has end equal to the size.
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto first_colon = line.find(':');
    const auto second_colon = line.find(':', first_colon + 1);
    if (first_colon == std::string_view::npos || second_colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, first_colon);
    if (name != account && name != account_id) continue;
    const auto first = number(line.substr(first_colon + 1, second_colon - first_colon - 1));
    const auto count = number(line.substr(second_colon + 1));
    // Id 0 of a range would be root again.
    if (first && count && *first > 0 && *count > 0) return {*first, *count};
  }
  return {};
}

std::expected<SandboxIdentity, std::string> sandbox_identity(std::string_view sandbox_id) {
  SandboxIdentity identity;
  if (::geteuid() != 0) {
    identity.host_uid = ::geteuid();
    identity.host_gid = ::getegid();
    return identity;
  }
  const IdRange uids = range_in("/etc/subuid");
  const IdRange gids = range_in("/etc/subgid");
  const unsigned start = spread(sandbox_id);
  for (unsigned attempt = 0; attempt < kTries; ++attempt) {
    // With a range of 165536:65536 and start 65540, the first try is 165536 + 4 = 165540. A range
    // shorter than kTries is simply walked round again.
    const uid_t uid = uids.first + (start + attempt) % uids.count;
    const gid_t gid = gids.first + (start + attempt) % gids.count;
    // A sum past the largest unsigned wraps, so 0 is checked here as well.
    if (uid == 0 || gid == 0 || is_account(uid) || is_group(gid)) continue;
    auto space = new_user_namespace({kSandboxUserId, uid}, {kSandboxUserId, gid});
    if (!space) {
      return std::unexpected(fmt::format(
          "Elvast runs as this computer's root account, and a sandbox could not be given a user namespace of an "
          "unprivileged id ({}), so sandboxes are refused rather than run as root.",
          space.error()));
    }
    identity.host_uid = uid;
    identity.host_gid = gid;
    identity.user_namespace = std::move(*space);
    return identity;
  }
  return std::unexpected(
      "Elvast runs as this computer's root account, and every unprivileged id set aside for its sandboxes belongs to "
      "an account, so sandboxes are refused rather than run as root.");
}

}  // namespace elvast::devices
