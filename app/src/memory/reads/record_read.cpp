/*
 * Opens one record's tree and adds path, links, text, origin and schema to it inside one
 * read_snapshot callback, so the parts are read over the same connection. The first step that
 * fails ends the read with its error.
 */
#include "memory/reads/record_read.h"

#include "core/try.h"
#include "memory/links/linked_records.h"
#include "memory/reads/plain_text.h"
#include "memory/reads/record_tree.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_origin.h"
#include "memory/store/record_walks.h"
#include "memory/views/property_schema.h"
#include "memory/store/read_snapshot.h"

namespace elvast::memory {

std::expected<Json, ApiError> get_record(MemoryStore& store, std::string_view record_id) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    Json tree = TRY(open_record(store, connection, record, true, false));
    tree["path"] = TRY(record_path(store, connection, record));
    // The tree already holds the blocks whose links are the record's own.
    tree["links"] = TRY(links_of_ids_json(store, connection, live_block_ids(tree)));
    // Runs after open_record has resolved the embeds and queries, because the plain text includes
    // the embedded documents and the titles of query results.
    tree["text"] = record_plain_text(tree);
    tree["origin"] = TRY(read_record_origin(store, connection, record.id));
    tree["schema"] = TRY(read_known_scope_property_schema(store, connection, record.parent_id.value_or("home")));
    return tree;
  });
}

}  // namespace elvast::memory
