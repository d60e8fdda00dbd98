#pragma once
// The state of a pack store as `state.json` keeps it: the current version the
// player runs, the previous one to fall back to, and what happened, oldest
// first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace elvast {

inline constexpr std::size_t kPackHistoryLimit = 40;

struct PackEvent {
  std::uint64_t at = 0;  // whole seconds since the Unix epoch
  std::optional<std::uint64_t> version;
  std::string outcome;  // "installed", "switched" or "rejected"
  std::string detail;

  bool operator==(const PackEvent&) const = default;
};

struct PackState {
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> previous;
  std::vector<PackEvent> history;

  bool operator==(const PackState&) const = default;
};

// Reads the file's text; anything that is not a readable state (one bad
// event included) gives none. Unknown members are ignored.
std::optional<PackState> read_pack_state_text(std::string_view text);

// Indented two spaces, members in the order current, previous, history and
// at, version, outcome, detail.
std::string pack_state_text(const PackState& state);

// {at, detail, outcome, version}, as the games status shows an event.
Json pack_event_json(const PackEvent& event);

// The larger of the two stored versions, an absent one counting as 0.
std::uint64_t highest_stored_version(const PackState& state);

}  // namespace elvast
