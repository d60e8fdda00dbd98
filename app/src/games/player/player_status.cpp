/*
 * Turns the player's status text into a `Status` and back, and compares a finished run with the
 * save it left on disk. Reading goes from file to text to fields, where `TRY` hands the first
 * field that does not fit up the chain. The public readers drop that error and answer nullopt, so
 * a caller cannot tell a missing file from a torn one.
 */
#include "games/player/player_status.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "core/json_file.h"
#include "core/try.h"

namespace elvast {
namespace {

// The largest difference allowed per coordinate, itself excluded: 2.0005 against 2 passes, while
// 0.002 against 0 does not.
constexpr double kPositionTolerance = 0.002;

std::expected<PackStatus, JsonError> read_pack_status(const Json& value) {
  const JsonFields fields = TRY(JsonFields::of(value));
  PackStatus pack;
  pack.version = TRY(fields.required<std::uint64_t>("version"));
  pack.label = TRY(fields.required<std::string>("label"));
  return pack;
}

// Whole numbers count as numbers too, so `[1,2,0.5]` reads as 1.0, 2.0 and 0.5. One wrong entry
// refuses the whole position.
std::expected<std::array<double, 3>, JsonError> read_position(const Json::array_t& values) {
  if (values.size() != 3) return std::unexpected(JsonError{"\"position\" must hold three numbers", {}});
  std::array<double, 3> position{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!values[i].is_number()) return std::unexpected(JsonError{"\"position\" must hold three numbers", {}});
    position[i] = values[i].get<double>();
  }
  return position;
}

std::expected<Status, JsonError> read_status(const JsonFields& fields) {
  Status status;
  status.contract = TRY(fields.required<std::uint32_t>("contract"));
  status.state = TRY(fields.required<std::string>("state"));
  status.pack = TRY(read_pack_status(TRY(fields.required<Json>("pack"))));
  status.engine = TRY(fields.required<std::string>("engine"));
  status.display = TRY(fields.required<std::string>("display"));
  status.renderer = TRY(fields.required<std::string>("renderer"));
  status.adapter = TRY(fields.optional<std::string>("adapter")).value_or("");
  status.position = TRY(read_position(TRY(fields.required<Json::array_t>("position"))));
  status.frames = TRY(fields.required<std::uint64_t>("frames"));
  // Kept optional so that "not said" stays distinct from a reported failure; the checks act only
  // on an explicit false.
  status.saved = TRY(fields.optional<bool>("saved"));
  status.save_error = TRY(fields.optional<std::string>("saveError"));
  return status;
}

}  // namespace

std::optional<Status> read_player_status_text(std::string_view text) {
  auto status = read_json_record<Status>(text, read_status);
  if (!status) return std::nullopt;
  return std::move(*status);
}

std::optional<Status> read_player_status(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  return read_player_status_text(*text);
}

Json player_status_json(const Status& status) {
  // Absent values are written as null instead of being left out, so the set of keys is the same
  // for every status.
  return Json{{"adapter", status.adapter},
              {"contract", status.contract},
              {"display", status.display},
              {"engine", status.engine},
              {"frames", status.frames},
              {"pack", Json{{"label", status.pack.label}, {"version", status.pack.version}}},
              // Doubles are written in their shortest form with a fraction (3.0).
              {"position", Json::array({status.position[0], status.position[1], status.position[2]})},
              {"renderer", status.renderer},
              {"saveError", status.save_error ? Json(*status.save_error) : Json(nullptr)},
              {"saved", status.saved ? Json(*status.saved) : Json(nullptr)},
              {"state", status.state}};
}

std::optional<std::string> check_saved_position(const Status& status, const std::filesystem::path& save_folder) {
  // The reported exit comes first, because until then the position and the save may still change.
  if (status.state != "exited") return "the room did not report that it exited";
  // An optional compared with false matches only a reported false. When nothing was said, the file
  // on disk decides.
  if (status.saved == false) {
    const std::string error = status.save_error && !status.save_error->empty() ? *status.save_error : "unknown error";
    return fmt::format("the room could not write its save ({})", error);
  }
  auto bytes = read_file_bytes(save_folder / "save.json");
  if (!bytes) return fmt::format("the save file could not be read ({})", bytes.error().message);
  auto document = read_json(*bytes);
  if (!document) return "the save file is not readable";
  const auto position = document->is_object() ? document->find("position") : document->end();
  // The order of these tests matters: the iterator may be dereferenced only after the document is
  // known to be an object that has the key.
  if (!document->is_object() || position == document->end() || !position->is_array() || position->size() != 3) {
    return "the save file holds no position";
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& saved = (*position)[i];
    // The type is tested first because `get<double>` throws on a string. Negating the less-than
    // also refuses a NaN difference, which a plain `>=` would let through.
    if (!saved.is_number() || !(std::fabs(saved.get<double>() - status.position[i]) < kPositionTolerance)) {
      return "the save on disk does not hold the position the room reported";
    }
  }
  return std::nullopt;
}

}  // namespace elvast
