#pragma once
// The Canvases of a profile: one home Canvas, one per agent, one per Memory
// record a Canvas was opened on; found or made by their anchor, opened with
// their anchor checked, titled and removed.
//
// Operations that take a `DbConnection&` run under the caller's lock and,
// when they write, inside the caller's BEGIN IMMEDIATE transaction.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

inline constexpr std::int64_t kMaxCanvases = 2000;

// "home", or the anchor's kind, ":" and its id.
std::string canvas_anchor_key(const Json& anchor);

// Stores the document under its id (an existing row keeps its anchor); 507
// past the history allowance. The writer renews revision and "updatedAt".
std::expected<void, ApiError> save_canvas(const AgentsStore& store, DbConnection& connection, const Json& document);
// The verified document: 404 without a row, 409 when it was changed outside
// the program or names another id.
std::expected<Json, ApiError> load_canvas(const AgentsStore& store, DbConnection& connection, std::string_view id);

std::expected<std::int64_t, ApiError> count_canvases(const AgentsStore& store, DbConnection& connection);
// The Canvas of an anchor ("home", "agent" or "record"), made at the first
// use of a home or live record anchor. 404 "Canvas not found." for any other
// kind or an id that is no lowercase UUID.
std::expected<Json, ApiError> get_or_create_canvas(const AgentsStore& store, DbConnection& connection,
                                                   std::string_view kind, std::string_view id);
// "home" or a Canvas id whose anchor is still there.
std::expected<Json, ApiError> open_canvas(const AgentsStore& store, DbConnection& connection, std::string_view id);
// The anchor's agent or live record must exist.
std::expected<void, ApiError> check_canvas_anchor(const AgentsStore& store, DbConnection& connection,
                                                  const Json& document);
// "Canvas", "<agent name> · personality" or the record's title.
std::expected<std::string, ApiError> canvas_title(const AgentsStore& store, DbConnection& connection,
                                                  const Json& document);
// Removes a record Canvas under its current revision, in a transaction of its own.
std::expected<void, ApiError> delete_canvas(const AgentsStore& store, std::string_view id,
                                            const std::optional<std::string>& revision);

// 428 without a revision, 412 when it is not the document's.
std::expected<void, ApiError> check_item_revision(const Json& document, const std::optional<std::string>& revision);

}  // namespace elvast::agents
