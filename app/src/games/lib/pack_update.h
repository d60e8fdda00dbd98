#pragma once
// Bringing a newer signed pack from the content server: the latest envelope
// is checked, the pack downloaded into a staging folder and checked as it
// streams, started on trial, and only then made current. Every way it ends
// is one outcome; refusals of a pack that was actually offered are written
// into the store's history.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "games/lib/games_library.h"
#include "games/pack/rejection.h"

namespace elvast {

struct PackInstalled {
  std::uint64_t version = 0;
  std::string label;
  std::optional<std::uint64_t> previous;
};

struct NothingNewer {
  std::optional<std::uint64_t> current;
};

struct PackRejected {
  std::optional<std::uint64_t> version;  // the offered version, when known and trusted
  Rejection reason;
  std::string message;  // the rejection's sentence
  std::optional<std::uint64_t> current;
};

using PackUpdateOutcome = std::variant<PackInstalled, NothingNewer, PackRejected>;

// Blocks for the whole update (network, disk and the trial start). Holds the
// room lock (not waited for) and the store lock (waited for) throughout.
PackUpdateOutcome update_pack(const Games& games);

// {label, outcome: "installed", previous, version}, {current, outcome:
// "nothing-newer"} or {current, message, outcome: "rejected", reason, version}.
Json pack_update_outcome_json(const PackUpdateOutcome& outcome);

// The rejected outcome, recorded in the history first when asked to.
PackRejected reject_update(const Games& games, bool record, std::optional<std::uint64_t> version, Rejection rejection);

}  // namespace elvast
