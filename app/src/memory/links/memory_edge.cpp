#include "memory/links/memory_edge.h"

namespace elvast::memory {

DbResult<Json> read_memory_edge_row(const DbRow& row) {
  Json link = Json::object();
  for (auto [column, key] : {std::pair{"id", "id"}, {"source_id", "sourceId"}, {"target_id", "targetId"},
                             {"type", "type"}, {"origin", "origin"}, {"created_at", "createdAt"},
                             {"created_by", "createdBy"}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value).error());
    link[key] = std::move(*value);
  }
  auto note = row.optional_text("note");
  if (!note) return std::unexpected(std::move(note).error());
  link["note"] = *note ? Json(**note) : Json(nullptr);
  return link;
}

}  // namespace elvast::memory
