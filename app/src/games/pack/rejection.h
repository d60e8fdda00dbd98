#pragma once
// Why a pack (or the published Games extension) was refused: the stage that
// refused it and what it found. The person sees one sentence per stage
// around the detail.
#include <string>
#include <utility>
#include <string_view>

#include "core/json.h"

namespace elvast {

enum class RejectionKind {
  signature,        // no trusted key proves this manifest
  incompatible,     // the manifest is unreadable or not meant for this player
  corrupt,          // the pack file does not match its manifest, or a stored pack is damaged
  failed_to_start,  // the player could not start the pack on trial
  unavailable,      // the envelope or pack could not be fetched, read or written
};

struct Rejection {
  RejectionKind kind = RejectionKind::unavailable;
  std::string detail;

  bool operator==(const Rejection&) const = default;
};

// A pack file that does not match its manifest, or a damaged stored pack.
inline Rejection corrupt_pack(std::string detail) { return Rejection{RejectionKind::corrupt, std::move(detail)}; }

// "signature", "incompatible", "corrupt", "failed-to-start" or "unavailable".
std::string_view rejection_kind_name(RejectionKind kind);

// The sentence shown to the person, e.g. "The download is damaged: not a
// Godot pack."; an `unavailable` rejection shows its detail alone.
std::string rejection_text(const Rejection& rejection);

// {"detail": …, "kind": …}
Json rejection_json(const Rejection& rejection);

}  // namespace elvast
