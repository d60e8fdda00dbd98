/*
 * Turns runtime records and the guest's text report into the JSON that callers read. The
 * availability form builds on the others: its status comes from runtime_status, and its limits
 * pair the built-in sandbox figures with the report of which limits hold. The guest report takes a
 * separate path, from raw bytes through cleaned text and a key map to fixed fields. The functions
 * here keep no state between calls.
 */
#include "devices/runtime/runtime_json.h"

#include <charconv>
#include <map>

#include "core/text.h"

namespace elvast::devices {
namespace {

Json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The whole text must be a number that fits: "12" gives 12, while "12kB", an empty text, an
// overflow or a missing key gives 0. A reader therefore cannot tell a reported zero from an
// unusable value.
std::int64_t number_or_zero(const std::string* text) {
  if (text == nullptr) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return 0;
  return value;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind; the return after it covers values outside the enum.
std::string_view limit_kind_name(LimitKind kind) {
  switch (kind) {
    case LimitKind::processes:
      return "processes";
    case LimitKind::memory:
      return "memory";
    case LimitKind::processors:
      return "processors";
  }
  return "";
}

}  // namespace

std::string_view runtime_status(const RuntimeAvailability& availability) {
  if (availability.available) return "available";
  return availability.reasons.empty() ? "unavailable" : "setup-required";
}

std::string joined_reasons(const RuntimeAvailability& availability) {
  std::string joined;
  for (const auto& reason : availability.reasons) {
    if (!joined.empty()) joined += ' ';
    joined += reason;
  }
  return joined;
}

Json job_limits_json(const JobLimitsReport& report) {
  Json held = Json::array();
  Json not_held = Json::array();
  for (const auto& limit : report.limits) {
    // A limit that does not hold gives only its sentence, without kind or value, so the two lists
    // have different element types.
    if (!limit.holds()) {
      not_held.push_back(limit.why_not);
      continue;
    }
    held.push_back(Json{{"kind", limit_kind_name(limit.kind)},
                        {"value", limit.value},
                        {"by", limit.holder == LimitHolder::service_manager ? "service-manager" : "control-group"}});
  }
  return Json{{"held", std::move(held)}, {"notHeld", std::move(not_held)}};
}

Json runtime_limits_json(const RuntimeLimits& limits, const JobLimitsReport& held) {
  // The report decides whether a figure is shown, but the figure itself comes from `limits`.
  // Memory thus appears in MiB here, such as 2048, while the same limit under `holds` is in bytes,
  // 2147483648. A kind absent from the report gives null, like one that does not hold.
  const auto figure = [&](LimitKind kind, Json value) {
    for (const auto& limit : held.limits) {
      if (limit.kind == kind && limit.holds()) return value;
    }
    return Json(nullptr);
  };
  return Json{{"vcpus", figure(LimitKind::processors, limits.vcpus)},
              {"memoryMiB", figure(LimitKind::memory, limits.memory_mib)},
              {"processes", figure(LimitKind::processes, limits.processes)},
              {"holds", job_limits_json(held)},
              {"volumeBytes", limits.volume_bytes},
              {"uptimeSeconds", optional_number(limits.uptime_seconds)},
              {"idleSeconds", optional_number(limits.idle_seconds)},
              {"sessions", 0},
              {"scrollbackBytes", 0},
              {"sandboxesTotal", limits.sandboxes_total},
              {"runningSandboxes", limits.running_sandboxes}};
}

Json runtime_availability_json(const RuntimeAvailability& availability) {
  // An absent network reason becomes null, while one that is set but empty stays an empty string.
  return Json{{"provider", availability.provider},
              {"label", availability.label},
              {"isolation", availability.isolation},
              {"available", availability.available},
              {"status", runtime_status(availability)},
              {"reasons", availability.reasons},
              {"setup", availability.setup},
              {"imageVersion", availability.image_version},
              {"limits", runtime_limits_json(kSandboxLimits, availability.limits)},
              {"network",
               {{"available", availability.network_available},
                {"reason", availability.network_reason ? Json(*availability.network_reason) : Json(nullptr)}}},
              {"fixture", availability.fixture},
              {"offers", {{"terminal", availability.terminal}, {"files", availability.files}, {"run", availability.run}}},
              {"platform", availability.platform}};
}

Json guest_report_json(std::string_view payload) {
  // Invalid bytes are repaired first because the kernel text goes into JSON, which must be UTF-8.
  // The line views below point into this string, so it has to outlive the loop.
  const std::string text = to_valid_utf8(payload);
  std::map<std::string, std::string, std::less<>> values;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first space splits, so "kernel Linux 6.1" gives the value "Linux 6.1". A line
    // without a space is skipped, and a repeated key keeps its last value.
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      values[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
    }
    // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The pointer refers to an entry of `values`, so it is valid only while the map lives and is
  // unchanged.
  auto value = [&](std::string_view key) -> const std::string* {
    auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
  };
  const std::string* kernel = value("kernel");
  return Json{{"kernel", kernel ? Json(*kernel) : Json(nullptr)},
              {"uptimeSeconds", number_or_zero(value("uptime"))},
              {"memoryKiB", number_or_zero(value("memoryKiB"))},
              {"filesystemBytes", number_or_zero(value("diskBytes"))},
              {"filesystemFreeBytes", number_or_zero(value("diskFreeBytes"))},
              {"guestSessions", number_or_zero(value("sessions"))},
              {"guestSessionLimit", number_or_zero(value("sessionLimit"))}};
}

}  // namespace elvast::devices
