/*
 * Turns one memory_edges row into the link JSON. The seven required text columns are read in a
 * loop and the nullable note apart; the first column that fails to read ends the call with its
 * error, before any JSON is built.
 */
#include "memory/links/memory_edge.h"

#include <array>
#include <string>

namespace elvast::memory {

DbResult<Json> read_memory_edge_row(const DbRow& row) {
  std::array<std::string, 7> texts;
  constexpr std::array<const char*, 7> kColumns = {"id", "source_id", "target_id", "type",
                                                   "origin", "created_at", "created_by"};
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    auto value = row.text(kColumns[i]);
    if (!value) return std::unexpected(std::move(value).error());
    texts[i] = std::move(*value);
  }
  auto note = row.optional_text("note");
  if (!note) return std::unexpected(std::move(note).error());
  // The names bind by position, so they must stay in the order of kColumns; swapping two would
  // silently swap their values.
  auto& [id, source_id, target_id, type, origin, created_at, created_by] = texts;
  // Filled in key order, each key placed after the last: listings of links
  // build one of these for every row.
  Json::object_t link;
  const auto put = [&link](const char* key, Json value) { link.emplace_hint(link.end(), key, std::move(value)); };
  put("createdAt", std::move(created_at));
  put("createdBy", std::move(created_by));
  put("id", std::move(id));
  // A missing note becomes an explicit null, so the key is present either way.
  put("note", *note ? Json(std::move(**note)) : Json(nullptr));
  put("origin", std::move(origin));
  put("sourceId", std::move(source_id));
  put("targetId", std::move(target_id));
  put("type", std::move(type));
  return Json(std::move(link));
}

}  // namespace elvast::memory
