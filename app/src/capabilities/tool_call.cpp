/*
 * Answers one function call of a model with text. run_tool_call looks for a text the host already
 * keeps, checks that the tool was offered, parses the arguments and then sends the call to
 * run_read or run_write. A read's outcome is kept in a second transaction once the read is over,
 * while a write keeps its row inside the transaction that makes the change. tool_output_text turns
 * a result or an error into the text that is both kept and returned. ToolCallRecord holds views,
 * so the strings behind it have to outlive each keep_call.
 */
#include "capabilities/tool_call.h"

#include <fmt/format.h>

#include "capabilities/execute_capability.h"
#include "capabilities/record_projections.h"
#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/try.h"
#include "feed/feed.h"
#include "memory/reads/record_read.h"
#include "memory/search/record_query.h"
#include "memory/search/record_search.h"
#include "memory/views/property_schema.h"
#include "memory/views/saved_views.h"

namespace elvast::capabilities {

namespace {

// Stands in for the message of an error from status 500 on; the status number itself still reaches
// the model.
constexpr std::string_view kHiddenFailure =
    "Memory on this computer could not complete this. Try once more or tell the person.";
constexpr std::size_t kMaxListTypes = 12;

// Goes from the model's name back to the table row by deriving each row's model name and
// comparing. Gives null when no row matches.
const Capability* capability_of_model_name(std::string_view model_name) {
  for (const Capability& capability : capability_table()) {
    if (model_tool_name(capability.name) == model_name) return &capability;
  }
  return nullptr;
}

// A JSON integer clamped to [low, high]; anything else gives the default.
std::int64_t limit_arg(const Json& arguments, std::int64_t low, std::int64_t high, std::int64_t fallback) {
  const Json& value = json_member(arguments, "limit");
  if (!value.is_number_integer()) return fallback;
  // nlohmann's is_number_integer also holds for unsigned values, so the two representations are
  // told apart here before either is read.
  if (value.is_number_unsigned()) {
    const auto big = value.get<std::uint64_t>();
    // A number past the signed range would turn negative in the cast below and clamp to `low`. It
    // takes the fallback instead: in a search, 1000 gives 50 but 9223372036854775808 gives 20.
    if (big > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallback;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(big), low, high);
  }
  // Negative numbers are raised to `low`, so -5 gives 1 in a search or a list.
  return std::clamp<std::int64_t>(value.get<std::int64_t>(), low, high);
}

ToolOutcome memory_schema_read(memory::MemoryStore& store, const Json& arguments) {
  const std::string scope = scope_arg(arguments);
  const Json schema =
      TRY(store.read([&](DbConnection& c) { return memory::read_property_schema(store, c, scope); }));
  // Scope, properties and revision come from the store's schema, with `revision` renamed
  // `schemaRevision`; the type and layout lists are fixed here and do not depend on the scope.
  return Json{{"scope", json_member(schema, "scope")},
              {"properties", json_member(schema, "properties")},
              {"schemaRevision", json_member(schema, "revision")},
              {"recordTypes", {"folder", "page", "note"}},
              {"blockTypes",
               {"paragraph", "heading", "bullet", "numbered", "checklist", "quote", "code", "divider", "embed",
                "query"}},
              {"propertyTypes", {"text", "select", "multi", "number", "checkbox", "date", "reference"}},
              {"layouts", {"list", "card", "kanban", "graph", "canvas", "table", "page"}}};
}

ToolOutcome memory_search_read(memory::MemoryStore& store, const Json& arguments) {
  const auto q = TRY(optional_text_arg(arguments, "q", 200));
  const auto type = TRY(optional_text_arg(arguments, "type", 40));
  return memory::search_records(store, q.value_or(""), type.value_or(""), "", limit_arg(arguments, 1, 50, 20));
}

ToolOutcome memory_list_read(memory::MemoryStore& store, const Json& arguments) {
  memory::RecordQuery query;
  query.scope = text_arg(arguments, "parentId").value_or("home");
  if (const Json& types = json_member(arguments, "types"); types.is_array()) {
    for (const Json& type : types) {
      // The cap counts accepted strings. Entries that are not strings are skipped without using it
      // up, and of 15 strings the first 12 are taken while the rest are dropped without an error.
      if (query.types.size() == kMaxListTypes) break;
      if (type.is_string()) query.types.push_back(type.get<std::string>());
    }
  }
  query.q = TRY(optional_text_arg(arguments, "q", 200)).value_or("");
  query.sort = "updated";
  query.limit = limit_arg(arguments, 1, 100, 50);
  const Json answer = TRY(memory::list_records(store, query));
  Json records = Json::array();
  if (const Json& listed = json_member(answer, "records"); listed.is_array()) {
    for (const Json& summary : listed) records.push_back(record_list_item(summary));
  }
  // One page, without a count of the whole scope: `more` says whether the
  // scope holds records past it, so the model narrows the list instead of
  // taking the page for everything there is.
  const bool more = !json_member(answer, "nextCursor").is_null();
  return Json{{"scope", query.scope}, {"records", std::move(records)}, {"more", more}};
}

ToolOutcome run_read(memory::MemoryStore& store, const ToolContext& context, const Capability& capability,
                     const Json& arguments) {
  // Being offered the tool is not enough: the agent's access is tested again here, before anything
  // is read from the store.
  if (!access_allows(context, capability.access)) {
    return std::unexpected(api_error(403, "This agent's Canvas does not allow that."));
  }
  const std::string_view name = capability.name;
  if (name == "memory.views") {
    const std::string scope = scope_arg(arguments);
    return store.read([&](DbConnection& c) { return memory::views_of_scope(store, c, scope); });
  }
  if (name == "memory.read") {
    const auto id = text_arg(arguments, "id");
    if (!id) return std::unexpected(api_error(400, "Name the record by its ID."));
    return record_read_view(TRY(memory::get_record(store, *id)));
  }
  if (name == "memory.schema") return memory_schema_read(store, arguments);
  if (name == "memory.search") return memory_search_read(store, arguments);
  if (name == "memory.list") return memory_list_read(store, arguments);
  if (name == "feed.list") return feed::list_feed(store, false);
  // Reached by a capability that took the read path but has no branch above, so a new read
  // capability needs its own branch here.
  return std::unexpected(api_error(400, "That tool changes Memory; run it as a write."));
}

// Keeps a read outcome or a failure in a transaction of its own; a failure
// to keep it is passed over (the model still gets its text).
void keep_outcome(ToolCallHost& host, const ToolCallRecord& record) {
  // Runs after run_read or run_write has returned, so this write is not nested in a transaction of
  // theirs.
  auto kept = host.memory().write([&](DbConnection& c) { return host.keep_call(c, record); });
  if (!kept) return;
}

// `text` is what the model reads and `touched` lists changed records; run_write leaves `touched`
// empty when nothing was committed.
struct WriteOutcome {
  ToolOutcome outcome;
  std::string text;
  Json touched = Json::array();
};

// The tool's change and the row that records it commit together or not at all.
WriteOutcome run_write(ToolCallHost& host, ToolContext& context, const Capability& capability,
                       const Json& arguments, ToolCallRecord record) {
  memory::MemoryStore& store = host.memory();
  WriteOutcome write;
  auto committed = store.write([&](DbConnection& c) -> ToolOutcome {
    // A refusal leaves the lambda here, before any row is kept; run_tool_call then keeps the
    // failed row separately.
    Json result = TRY(execute_capability(store, c, context, capability.name, arguments));
    write.touched = touched_json(touched_records(result));
    write.text = tool_output_text(result);
    record.state = "done";
    // `record.result` is a view into `write.text`, so the text must be complete before this line
    // and stay unchanged until keep_call returns. `record` is this function's own copy, so the
    // caller's record does not become "done".
    record.result = write.text;
    record.touched = write.touched;
    TRY(host.keep_call(c, record));
    return result;
  });
  if (committed) {
    write.outcome = std::move(committed);
    return write;
  }
  write.outcome = std::move(committed);
  // The lambda may have filled the text and the touched list before keep_call or the commit
  // failed. Both are replaced, so that a change that was not committed is not told to the model or
  // reported as activity.
  write.text = tool_output_text(write.outcome);
  write.touched = Json::array();
  return write;
}

// Called after the commit, with one event for each changed record. `status` carries the tool's
// name, and the keys used are among those check_activity_reference accepts.
void report_touched(ToolCallHost& host, const ToolTurn& turn, std::string_view tool, const Json& touched) {
  for (const Json& entry : touched) {
    Json event{{"kind", "document.changed"},
               {"turnId", turn.id},
               {"recordId", entry.at("id")},
               {"revision", entry.at("revision")},
               {"status", tool}};
    if (turn.conversation_id) event["conversationId"] = *turn.conversation_id;
    host.record_activity(turn.agent_id, event);
  }
}

// Beside the turn's other lines, where one reads what a turn did.
void log_call(ToolCallHost& host, const ToolTurn& turn, std::string_view tool, bool done) {
  host.log_line(fmt::format("chat turn {} tool {} {}", turn.id, tool, done ? "done" : "failed"));
}

}  // namespace

std::string tool_output_text(const ToolOutcome& outcome) {
  if (!outcome) {
    const ApiError& error = outcome.error();
    // A 400 keeps its own message and a 503 gets the fixed one. Error texts are not passed through
    // clip_text.
    const std::string_view message = error.status >= 500 ? kHiddenFailure : std::string_view(error.message);
    return write_json_lossy(Json{{"error", message}, {"status", error.status}});
  }
  return clip_text(write_json_lossy(*outcome), kToolOutputBytes);
}

std::string run_tool_call(ToolCallHost& host, const ToolTurn& turn, ToolContext& context,
                          std::span<const std::string> offered, const ToolCall& call, std::int64_t seq) {
  memory::MemoryStore& store = host.memory();
  // The digest covers the raw text, so the same arguments with different spacing count as a
  // different call.
  const std::string digest = sha256_hex(call.arguments);
  // Asked before the offer check and the parsing: a kept call is replayed even if its tool is no
  // longer offered, and the replay adds no log line and no activity event.
  if (auto kept = host.kept_result(turn.id, call.call_id, digest)) return std::move(*kept);
  const Capability* offered_capability = capability_of_model_name(call.name);
  // `call.name` is in the model's form while `offered` holds dotted names, so the row found above
  // links the two. An unknown tool and one that is not offered get the same answer, and neither is
  // kept or logged.
  if (!offered_capability ||
      std::find(offered.begin(), offered.end(), offered_capability->name) == offered.end()) {
    return tool_output_text(std::unexpected(api_error(404, "That tool is not offered in this conversation.")));
  }
  // `name` and `digest` are locals that the record views, so they must live until the last
  // keep_outcome below.
  const std::string name(offered_capability->name);
  ToolCallRecord record;
  record.turn_id = turn.id;
  record.call_id = call.call_id;
  record.seq = seq;
  record.name = name;
  record.arguments_sha256 = digest;

  auto arguments = read_json(call.arguments);
  // Valid JSON that is not an object, such as an array, is refused too. This failure is kept but
  // not logged.
  if (!arguments || !arguments->is_object()) {
    const std::string text = tool_output_text(std::unexpected(api_error(400, "The arguments were not a JSON object.")));
    record.state = "failed";
    record.result = text;
    keep_outcome(host, record);
    return text;
  }

  const Capability* capability = find_capability(name);
  // feed.list is named beside the access test, so it takes the read path whatever access its row
  // carries.
  const bool reads = capability && (capability->access == "read" || capability->name == "feed.list");
  if (!capability || reads) {
    const ToolOutcome outcome = capability ? run_read(store, context, *capability, *arguments)
                                           : ToolOutcome(std::unexpected(api_error(404, "That tool is not offered.")));
    const std::string text = tool_output_text(outcome);
    record.state = outcome ? "done" : "failed";
    record.result = text;
    keep_outcome(host, record);
    log_call(host, turn, name, outcome.has_value());
    return text;
  }

  WriteOutcome write = run_write(host, context, *capability, *arguments, record);
  if (write.outcome) {
    report_touched(host, turn, name, write.touched);
  } else {
    // `record` still has an empty state here, as run_write worked on a copy. The failed row goes
    // into a new transaction because the write's own did not commit.
    record.state = "failed";
    record.result = write.text;
    keep_outcome(host, record);
  }
  log_call(host, turn, name, write.outcome.has_value());
  return write.text;
}

}  // namespace elvast::capabilities
