/*
 * Stores an agent's preparation as a permanent row and hands chat a typed view of the same
 * document. One write transaction loads the agent, prepares its context, checks the limits,
 * inserts the row and records the activity; the conversion for chat follows once that has
 * succeeded. A failure at any step returns early, so chat never receives a preparation that was
 * not stored.
 */
#include "agents/context/preparation_snapshot.h"

#include "agents/context/context_preparation.h"
#include "agents/store/agent_activity.h"
#include "agents/store/stored_document.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::agents {

using memory::from_database;

namespace {

// The trimmed text, or none when it is not text or nothing is left.
std::optional<std::string> trimmed_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = trim_unicode(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Reads the document leniently: a missing or mistyped field becomes an empty or absent value, not
// an error. The instructions keep their whitespace, while the other texts are trimmed and count as
// absent when blank.
PreparedContext prepared_context_of(const Json& preparation) {
  PreparedContext context;
  const Json& instructions = json_member(preparation, "instructions");
  context.instructions = instructions.is_string() ? instructions.get<std::string>() : std::string();
  context.provider = trimmed_text(json_member(preparation, "provider"));
  context.model = trimmed_text(json_member(preparation, "model"));
  context.effort = trimmed_text(json_member(preparation, "effort"));
  context.preparation_id = trimmed_text(json_member(preparation, "id"));
  context.agent_revision = trimmed_text(json_member(preparation, "agentRevision"));
  context.canvas_id = trimmed_text(json_member(preparation, "canvasId"));
  context.canvas_revision = trimmed_text(json_member(preparation, "canvasRevision"));
  const Json& sources = json_member(preparation, "sources");
  if (sources.is_array()) {
    // Every source is passed on, left-out ones included, so chat can tell what was withheld and
    // why; included_revisions below covers the included ones only.
    for (const Json& source : sources) context.chat_sources.push_back(snapshot_source_from_entry(source));
  }
  context.included_revisions = included_source_revisions(sources);
  const Json& memory_level = json_member(json_member(preparation, "access"), "memory");
  // Only the levels "read" and "write" make Memory available. An absent or unknown level counts as
  // unavailable.
  context.memory_unavailable = !(memory_level == "read" || memory_level == "write");
  return context;
}

std::expected<PreparedContext, ApiError> save_preparation_snapshot(const AgentsStore& store,
                                                                   std::string_view agent_id) {
  const Json preparation = TRY(store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json agent = TRY(load_agent(store, c, agent_id));
    // Comes before the preparation, so an archived agent costs no work and leaves no row.
    if (json_member(agent, "status") == "archived") return std::unexpected(api_error(409, "This agent is archived."));
    Json prepared = TRY(prepare_agent_context(store, c, agent));
    // The same text is measured for the history allowance and stored, so the size checked is the
    // size written.
    const std::string document = canonical_document_text(prepared);
    TRY(check_agent_history_allowance(store, c, static_cast<std::int64_t>(document.size())));
    const auto stored = TRY(from_database(query_optional(
        c, "SELECT count(*) FROM local_agent_contexts WHERE account_id=?", [](const DbRow& r) { return r.integer(0); },
        store.account_id())));
    // Counts the snapshots of the whole account, not of this agent. At 9,999 rows one more is
    // stored; at 10,000 the call is refused, since old rows are not deleted to make room.
    if (stored.value_or(0) >= kMaxSnapshots) {
      return std::unexpected(api_error(507, "This profile retains 10,000 preparation snapshots. History was not deleted."));
    }
    // The statement names no columns, so the values must stay in the table's column order: id,
    // account, agent, document, fingerprint.
    TRY(from_database(c.execute("INSERT INTO local_agent_contexts VALUES(?,?,?,?,?)", prepared["id"].get<std::string>(),
                                store.account_id(), agent_id, document, document_fingerprint(prepared))));
    // Written in the same transaction as the row, so that a snapshot and its activity entry stand
    // or fall together.
    TRY(record_agent_activity(store, c, agent_id,
                              Json{{"kind", "context.prepared"},
                                   {"agentRevision", json_member(agent, "revision")},
                                   {"canvasRevision", prepared["canvasRevision"]},
                                   {"contextId", prepared["id"]}}));
    return prepared;
  }));
  return prepared_context_of(preparation);
}

}  // namespace elvast::agents
