/*
 * Serves the file and terminal requests of one sandbox over its control channel. The entry point
 * at the end obtains the channel, then hands the request to the file routes or the session routes
 * according to the first segment. Both check paths, numbers and fields before they call the
 * channel functions, and a failed check leaves through TRY or an unexpected value as the error to
 * answer. Nothing is kept here between requests; open sessions are found again through the channel
 * by their id.
 */
#include "devices/http/sandbox_session_api.h"

#include <limits>

#include <fmt/format.h>

#include "core/request_input.h"
#include "core/result.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "devices/http/devices_router.h"
#include "devices/protocol/guest_channel.h"
#include "devices/protocol/sandbox_files.h"
#include "devices/protocol/terminal_sessions.h"
#include "devices/store/request_fields.h"
#include "devices/store/sandbox_channels.h"

namespace elvast::devices {
namespace {

using Answer = Result<HttpResponse, ApiError>;
using Segments = std::vector<std::string>;

constexpr std::string_view kNotSupported = "That path is not supported in this sandbox.";
// Used as the maximum for offsets and cursors, so that read_query_number does not lower them.
constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// Accepts only a relative path whose segments are plain names, so it cannot climb out of the
// folder it starts from. Absent, null and empty values are treated alike: they mean the top folder
// where empty_allowed is set, and an error elsewhere.
std::expected<std::string, ApiError> validate_sandbox_path(const Json* value, bool empty_allowed) {
  if (!value || value->is_null() || (value->is_string() && value->get<std::string>().empty())) {
    if (empty_allowed) return std::string();
    return std::unexpected(api_error(400, "Choose a file in this sandbox."));
  }
  if (!value->is_string()) return std::unexpected(api_error(400, kNotSupported));
  const std::string path = *value;
  bool bad = path.size() > 1024 || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos ||
             path.starts_with('/') || path.ends_with('/');
  // Looks at one segment per round, a missing slash counting as the end of the text. For a//b the
  // first segment is a; the next starts at 2, where the second slash stands, so it is empty and
  // the path is refused. For a/b, start becomes 4 after the last segment, which is past the size 3
  // and ends the loop.
  for (std::size_t start = 0; !bad && start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, slash - start);
    bad = segment.empty() || segment == "." || segment == ".." || segment.size() > 255 || has_control_character(segment);
    start = slash + 1;
  }
  if (bad) return std::unexpected(api_error(400, kNotSupported));
  return path;
}

std::expected<std::uint32_t, ApiError> terminal_dimension(const Json& body, std::string_view key, std::uint32_t fallback,
                                                         std::uint32_t low, std::uint32_t high, std::string_view name) {
  const Json* value = json_member(body, key);
  if (!value || value->is_null()) return fallback;
  // Compared at 64 bits before it is narrowed: 4294967376 would become 80 in 32 bits and pass as a
  // valid width. Negative numbers, fractions and strings are not unsigned numbers and get the
  // error below.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() >= low && value->get<std::uint64_t>() <= high) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  return std::unexpected(api_error(400, fmt::format("Choose a terminal {} between {} and {}.", name, low, high)));
}

// Wraps the parameter as JSON so that validate_sandbox_path can check it just like a field of a
// body. The outer result carries a refused query, the inner optional an absent parameter.
std::expected<std::optional<Json>, ApiError> read_path_query(const Url& url) {
  const auto given = TRY(single_query_param(url, "path"));
  if (!given) return std::optional<Json>();
  return std::optional<Json>(Json(*given));
}

// Adds what a file browser needs to know beside the entries. The read and list limits are the same
// constants that file_routes uses as maximum, so a page can choose its request sizes from them.
Json listing_with_limits(Json listing) {
  listing["root"] = "/home/sandbox";
  listing["persistent"] = true;
  listing["operations"] = {{"read", true}, {"write", true}, {"create", true}, {"rename", true}, {"delete", true}};
  listing["limits"] = {{"readBytes", kSandboxReadLimit}, {"writeBytes", kSandboxWriteLimit},
                       {"listEntries", kSandboxListLimit}};
  return listing;
}

// Saves the whole text of a file, replacing what was there. With a revision, the current file is
// read first and must still be the one the caller saw; without one, the text is written unchecked
// and the warning says so.
Answer save_file(SandboxChannel& channel, std::string_view body_text) {
  const Json body = TRY(request_json_body(body_text));
  if (body.is_object() && !has_only_keys(body, {"path", "text", "revision"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  const std::string path = TRY(validate_sandbox_path(json_member(body, "path"), false));
  const Json* text = json_member(body, "text");
  if (!text || !text->is_string()) return std::unexpected(api_error(400, "Provide the file text to save."));
  const Json* revision = json_member(body, "revision");
  std::string warning = "Saved without a revision check; a change made in a terminal may have been replaced.";
  if (revision) {
    // Leaving the field out skips the check, but a null or a number is refused, so a faulty caller
    // does not lose the check unnoticed.
    if (!revision->is_string()) return std::unexpected(api_error(400, "Provide the inspected file revision."));
    auto current = sandbox_read_file(channel, path, 0, kSandboxReadLimit);
    if (current) {
      // A file longer than the read limit is only partly known to the browser, and saving that
      // part would cut off the rest.
      if (!(*current)["complete"].get<bool>()) {
        return std::unexpected(api_error(413, "This file is too large to edit safely in the file browser. Use the terminal."));
      }
      if ((*current)["revision"] != *revision) {
        return std::unexpected(
            api_error(412, "This file changed in the sandbox since you opened it. Reload it before saving."));
      }
    } else if (current.error().status == 404) {
      // For a missing file, an empty revision means that the caller wants to create it. Any other
      // revision was taken from a file that has since gone, and saving would quietly bring it
      // back.
      if (!revision->get<std::string>().empty()) {
        return std::unexpected(api_error(412, "This file is no longer in the sandbox. Reload the file browser."));
      }
    } else {
      return std::unexpected(current.error());
    }
    // The check and the write are two separate calls on the channel, hence the advice not to edit
    // the file elsewhere in between.
    warning = "Revision checked before saving. Avoid editing this file in the terminal during a browser save.";
  }
  Json saved = TRY(sandbox_write_file(channel, path, text->get<std::string>()));
  saved["warning"] = warning;
  return json_response(200, saved);
}

// Matches the segments by count and name, GET routes first. Whatever matches no route gets the
// usual 404 of the Devices API.
Answer file_routes(SandboxChannel& channel, bool get, const Url& url, const Segments& s, std::string_view body_text) {
  if (get && s.size() == 1 && s[0] == "files") {
    const auto query = TRY(read_path_query(url));
    const std::string path = TRY(validate_sandbox_path(query ? &*query : nullptr, true));
    const auto offset = TRY(read_query_number(url, "offset", 0, kNoBound));
    // A larger limit is lowered to the maximum, not refused, so a caller may get fewer entries
    // than it asked for and continues with offset.
    const auto limit = TRY(read_query_number(url, "limit", kSandboxListLimit, kSandboxListLimit));
    return devices_json_answer(listing_with_limits(TRY(sandbox_list_dir(channel, path, offset, limit))));
  }
  if (get && s.size() == 1 && s[0] == "file") {
    const auto query = TRY(read_path_query(url));
    const std::string path = TRY(validate_sandbox_path(query ? &*query : nullptr, false));
    const auto offset = TRY(read_query_number(url, "offset", 0, kNoBound));
    const auto limit = TRY(read_query_number(url, "limit", kSandboxReadLimit, kSandboxReadLimit));
    return devices_json_answer(sandbox_read_file(channel, path, offset, limit));
  }
  if (get) return std::unexpected(devices_not_served());
  // Only POST requests get this far, since the caller admits no other method than GET and POST.
  if (s.size() == 1 && s[0] == "file") return save_file(channel, body_text);
  if (s.size() == 2 && s[0] == "file" && s[1] == "delete") {
    const Json body = TRY(request_json_body(body_text));
    const std::string path = TRY(validate_sandbox_path(json_member(body, "path"), false));
    const Json* confirm = json_member(body, "confirmDelete");
    // Only the JSON value true confirms; the string "true" or the number 1 is answered 409 like a
    // missing field. The path was checked before, so a wrong path is reported first.
    if (!confirm || !confirm->is_boolean() || !confirm->get<bool>()) {
      return std::unexpected(
          api_error(409, "Deleting a file in a sandbox cannot be undone. Confirm explicitly to continue."));
    }
    return devices_json_answer(sandbox_remove(channel, path));
  }
  if (s.size() == 2 && s[0] == "file" && s[1] == "rename") {
    const Json body = TRY(request_json_body(body_text));
    const std::string from = TRY(validate_sandbox_path(json_member(body, "path"), false));
    const std::string to = TRY(validate_sandbox_path(json_member(body, "to"), false));
    return devices_json_answer(sandbox_move(channel, from, to));
  }
  if (s.size() == 1 && s[0] == "folder") {
    const Json body = TRY(request_json_body(body_text));
    const std::string path = TRY(validate_sandbox_path(json_member(body, "path"), false));
    return devices_json_answer(sandbox_mkdir(channel, path), 201);
  }
  return std::unexpected(devices_not_served());
}

// Relies on the caller having seen that the first segment is sessions. One segment means the list
// or a new session, two a single session, and three an action on it or its output.
Answer session_routes(GuestChannel& channel, std::string_view sandbox_id, bool get, const Url& url, const Segments& s,
                      std::string_view body_text) {
  const auto session_answer = [&](std::expected<std::shared_ptr<TerminalSession>, ApiError> session,
                                  std::uint16_t status = 200) -> Answer {
    if (!session) return std::unexpected(session.error());
    return json_response(status, terminal_session_json(**session, sandbox_id));
  };
  // The bounds are 20 to 400 columns and 5 to 200 rows. Opening and resizing share them, and a
  // resize that leaves out a dimension sets it to 80 or 24 instead of keeping the present one.
  const auto size_of = [&](const Json& body) -> std::expected<std::pair<std::uint32_t, std::uint32_t>, ApiError> {
    const auto cols = TRY(terminal_dimension(body, "cols", 80, 20, 400, "width"));
    const auto rows = TRY(terminal_dimension(body, "rows", 24, 5, 200, "height"));
    return std::pair{cols, rows};
  };
  if (s.size() == 1) {
    if (get) {
      Json sessions = Json::array();
      for (const auto& session : list_terminal_sessions(channel)) sessions.push_back(terminal_session_json(*session, sandbox_id));
      return json_response(200, Json{{"sessions", std::move(sessions)}, {"limit", kTerminalSessionLimit}});
    }
    // The size is settled before the session is opened, so a wrong body does not use up one of the
    // limited sessions.
    const auto [cols, rows] = TRY(size_of(TRY(request_json_body(body_text))));
    return session_answer(open_terminal_session(channel, new_uuid_string(), cols, rows), 201);
  }
  const std::string& id = s[1];
  if (get && s.size() == 2) return session_answer(find_terminal_session(channel, id));
  if (get && s.size() == 3 && s[2] == "output") {
    const auto after = TRY(read_query_number(url, "after", 0, kNoBound));
    // Holds the request for at most 20 seconds: wait=60000 is lowered to 20000 milliseconds.
    const auto wait = TRY(read_query_number(url, "wait", 0, 20'000));
    return devices_json_answer(read_terminal_output(channel, id, after, std::chrono::milliseconds(wait)));
  }
  if (get || s.size() != 3) return std::unexpected(devices_not_served());
  const std::string& action = s[2];
  // Handled before the body is read as JSON below, because closing takes no fields and has its own
  // body check.
  if (action == "close") {
    TRY(expect_empty_body(body_text));
    return session_answer(close_terminal_session(channel, id));
  }
  const Json body = TRY(request_json_body(body_text));
  if (action == "input") {
    const Json* text = json_member(body, "text");
    if (!text || !text->is_string()) return std::unexpected(api_error(400, "Provide the text to send to the terminal."));
    return devices_json_answer(write_terminal_input(channel, id, text->get<std::string>()));
  }
  if (action == "resize") {
    const auto [cols, rows] = TRY(size_of(body));
    return session_answer(resize_terminal(channel, id, cols, rows));
  }
  if (action == "interrupt") {
    const Json* signal = json_member(body, "signal");
    // A missing signal, or one that is not a string, means INT. A string has to be one of the four
    // names, written without the SIG prefix.
    const std::string name = signal && signal->is_string() ? signal->get<std::string>() : "INT";
    if (name != "INT" && name != "HUP" && name != "QUIT" && name != "TERM") {
      return std::unexpected(api_error(400, "Choose a supported interrupt."));
    }
    return session_answer(signal_terminal(channel, id, name));
  }
  return std::unexpected(devices_not_served());
}

}  // namespace

// Needs at least one segment, as segments[0] is read without a check.
std::expected<HttpResponse, ApiError> route_sandbox_session_api(DevicesStore& store, std::string_view sandbox_id,
                                                                std::string_view method, const Url& url,
                                                                const std::vector<std::string>& segments,
                                                                std::string_view body) {
  // Comes before the method and the route are looked at, so for a sandbox without a channel even
  // an unknown address gets the channel's error. The local keeps hold of the channel while the
  // routes use it by reference.
  auto channel = TRY(ensure_sandbox_channel(store, sandbox_id));
  if (method != "GET" && method != "POST") return std::unexpected(devices_not_served());
  const bool get = method == "GET";
  if (segments[0] != "sessions") return file_routes(*channel, get, url, segments, body);
  // File routes work with any SandboxChannel, but terminal sessions exist only on a GuestChannel.
  // Another kind of channel is answered 503, not 404, because the address itself is valid.
  auto* guest = dynamic_cast<GuestChannel*>(channel.get());
  if (!guest) return std::unexpected(api_error(503, "This sandbox's channel carries no terminal sessions."));
  return session_routes(*guest, sandbox_id, get, url, segments, body);
}

}  // namespace elvast::devices
