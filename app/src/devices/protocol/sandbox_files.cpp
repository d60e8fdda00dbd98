/*
 * Each file operation of a sandbox becomes one command on its channel, and the reply becomes the
 * JSON answer. The operations share one order: the channel must be alive, the arguments are
 * limited or refused, the command is sent, and an error from any step is returned as it is. Reply
 * fields come from the guest and may be absent or malformed, so they are read through helpers with
 * a fallback. Nothing is kept here between calls.
 */
#include "devices/protocol/sandbox_files.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "core/sha256.h"
#include "core/text.h"
#include "devices/protocol/guest_channel.h"
#include "devices/protocol/terminal_sessions.h"

namespace elvast::devices {
namespace {

// An absent field reads as empty text, which the number readers below treat like any malformed
// number.
std::string field(const ChannelReply& reply, std::size_t index) {
  return index < reply.fields.size() ? reply.fields[index] : std::string();
}

std::int64_t signed_number(std::string_view text) {
  // from_chars takes no leading plus sign, so it is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number in range: "12a", an empty text and an overflow all give 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Reads a line of code, size, time and name. "f 120 0 a%20b" becomes a file "a b" of 120 bytes,
// modified at the start of 1970. What follows the third space is the name.
Json directory_entry(std::string_view line) {
  std::string_view pieces[3];
  std::size_t count = 0;
  while (count < 3) {
    const auto space = line.find(' ');
    pieces[count++] = line.substr(0, space);
    if (space == std::string_view::npos) {
      // The line ended before a name, so the rest is cleared. Otherwise "d 0 5" would give its
      // last number as the name too.
      line = {};
      break;
    }
    line.remove_prefix(space + 1);
  }
  const std::string_view code = pieces[0];
  const std::string kind = code == "d" ? "folder" : code == "f" ? "file" : code == "l" ? "link" : "other";
  return Json{{"name", channel_percent_decode(count == 3 ? line : std::string_view())},
              {"kind", kind},
              {"bytes", signed_number(pieces[1])},
              {"modifiedAt", unix_seconds_text(pieces[2])},
              {"readable", kind == "file"},
              {"openable", kind == "folder"}};
}

// A zero byte is valid UTF-8, so it needs a test of its own.
bool is_binary(std::string_view chunk) { return !is_valid_utf8(chunk) || chunk.find('\0') != std::string_view::npos; }

}  // namespace

// Unlike signed_number, this tells a real 0 from a malformed number, so each caller can choose its
// own fallback.
std::optional<std::uint64_t> reply_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string unix_seconds_text(std::string_view seconds) {
  using namespace std::chrono;
  // The years a time text holds (0000 to 9999): a guest's farthest times are
  // held at their ends, before the calendar's arithmetic could overflow.
  constexpr std::int64_t kFirst = -62'167'219'200;
  constexpr std::int64_t kLast = 253'402'300'799;
  const sys_seconds moment{std::chrono::seconds(std::clamp(signed_number(seconds), kFirst, kLast))};
  // floor goes down to the earlier day before 1970 as well: -1 gives 1969-12-31 and 23:59:59,
  // where rounding towards zero would leave a negative time of day.
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::expected<Json, ApiError> sandbox_list_dir(SandboxChannel& channel, std::string_view path, std::uint64_t offset,
                                               std::uint64_t limit) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  // A limit of 0 becomes 1. The answer carries this adjusted limit, not the one asked for.
  limit = std::clamp<std::uint64_t>(limit, 1, kSandboxListLimit);
  auto reply = send_sandbox_path_command(channel, "LS", path, {std::to_string(offset), std::to_string(limit)});
  if (!reply) return std::unexpected(reply.error());
  // A guest may send more lines than were asked for; only the page is kept.
  Json entries = Json::array();
  const std::string text = to_valid_utf8(reply->payload);
  std::size_t start = 0;
  // Empty lines are skipped and do not count towards the page, and a last line without a newline
  // is still read.
  while (start < text.size() && entries.size() < limit) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) entries.push_back(directory_entry(line));
    start = end + 1;
  }
  // Truncated while entries of the folder lie beyond this page, a full one
  // included: a walk of the folder pages on only while it is.
  const std::uint64_t total = reply_number(field(*reply, 0)).value_or(entries.size());
  // Both are unsigned, so an offset past the end must not be subtracted.
  const std::uint64_t remaining = offset > total ? 0 : total - offset;
  // With a total of 250, offset 100 and 100 entries, 150 remain and the page is truncated. At
  // offset 200 with 50 entries, 50 remain and it is not, unless the guest's own flag says so.
  const bool truncated = field(*reply, 1) == "1" || entries.size() < remaining;
  return Json{{"path", path}, {"entries", std::move(entries)}, {"total", total},
              {"truncated", truncated}, {"offset", offset}, {"limit", limit}};
}

std::expected<Json, ApiError> sandbox_read_file(SandboxChannel& channel, std::string_view path, std::uint64_t offset,
                                                std::uint64_t length) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  length = std::clamp<std::uint64_t>(length, 1, kSandboxReadLimit);
  auto reply = send_sandbox_path_command(channel, "READ", path, {std::to_string(offset), std::to_string(length)});
  if (!reply) return std::unexpected(reply.error());
  const std::string& chunk = reply->payload;
  // This is compared with the end of the chunk to tell whether the file is complete. If the guest
  // gives no size, the chunk's own is used and the read counts as complete.
  const std::uint64_t bytes = reply_number(field(*reply, 0)).value_or(chunk.size());
  const bool binary = is_binary(chunk);
  // Binary content is answered with a null text. The revision covers this chunk alone, so it
  // matches the one from a write only when the chunk is the whole file.
  return Json{{"path", path},
              {"bytes", bytes},
              {"offset", offset},
              {"chunkBytes", chunk.size()},
              {"complete", offset + chunk.size() >= bytes},
              {"binary", binary},
              {"text", binary ? Json() : Json(chunk)},
              {"revision", sha256_hex(chunk)},
              {"modifiedAt", unix_seconds_text(field(*reply, 1))}};
}

std::expected<Json, ApiError> sandbox_write_file(SandboxChannel& channel, std::string_view path, std::string_view data) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  // Checked before sending, so a file over the limit never reaches the guest.
  if (data.size() > kSandboxWriteLimit) {
    return std::unexpected(api_error(413, fmt::format("This release saves up to {} KiB per file from the file browser.",
                                                      kSandboxWriteLimit / 1024)));
  }
  // The size goes ahead as an argument and the bytes follow as the payload.
  auto reply = send_sandbox_path_command(channel, "WRITE", path, {std::to_string(data.size())}, data);
  if (!reply) return std::unexpected(reply.error());
  // The revision is computed from the bytes sent, not read back from the guest.
  return Json{{"path", path},
              {"bytes", reply_number(field(*reply, 0)).value_or(data.size())},
              {"modifiedAt", unix_seconds_text(field(*reply, 1))},
              {"revision", sha256_hex(data)}};
}

std::expected<Json, ApiError> sandbox_mkdir(SandboxChannel& channel, std::string_view path) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  auto reply = send_sandbox_path_command(channel, "MKDIR", path);
  if (!reply) return std::unexpected(reply.error());
  return Json{{"path", path}};
}

std::expected<Json, ApiError> sandbox_remove(SandboxChannel& channel, std::string_view path) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  // An empty path means the home folder itself, so it is stopped before any command is sent.
  if (path.empty()) return std::unexpected(api_error(400, "The sandbox home folder cannot be removed."));
  auto reply = send_sandbox_path_command(channel, "RM", path);
  if (!reply) return std::unexpected(reply.error());
  return Json{{"path", path}};
}

std::expected<Json, ApiError> sandbox_move(SandboxChannel& channel, std::string_view from, std::string_view to) {
  if (auto alive = channel_alive(channel); !alive) return std::unexpected(alive.error());
  // An empty target would be encoded as "/", so both ends must be named.
  if (from.empty() || to.empty()) return std::unexpected(api_error(400, "That path is not supported in this sandbox."));
  // The target goes as an extra argument and is encoded here, which leaves no space or newline in
  // it.
  auto reply = send_sandbox_path_command(channel, "MV", from, {channel_percent_encode(to)});
  if (!reply) return std::unexpected(reply.error());
  return Json{{"path", to}, {"from", from}};
}

}  // namespace elvast::devices
