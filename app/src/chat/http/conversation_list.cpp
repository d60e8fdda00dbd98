/*
 * Lists an account's conversations page by page and sets or clears a pin. For the list, the
 * filters are checked and the agent data and provider state collected before the store is opened;
 * then one SQL statement fetches the sorted rows, and the page is cut from them in memory.
 * list_statement and run_list belong together: the first numbers the placeholders, the second
 * binds values in that order. Pinning answers with the same kind of summary that the list
 * contains.
 */
#include "chat/http/conversation_list.h"

#include <vector>

#include "chat/store/requests/chat_status.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/conversation.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {
namespace {

using memory::from_database;

// Limits the rows fetched per request. Pages are cut from these rows, so with 50 to a page a
// listing runs to 20 pages at the longest.
constexpr int kMostRows = 1000;

// Agent ids come from the agents store, never from the request; they are
// still written as quoted literals with every quote removed.
std::string sql_id_list(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) {
    if (!list.empty()) list += ",";
    list += "'";
    for (char c : id) {
      if (c != '\'') list += c;
    }
    list += "'";
  }
  return list;
}

// Finds the agents whose name contains the search text, ignoring case. With no agents store, or
// when reading it fails, the result is empty and the search goes on with titles and messages
// alone.
std::vector<std::string> agents_named_like(ChatService& service, std::string_view q) {
  std::vector<std::string> ids;
  if (q.empty() || !service.agents) return ids;
  auto agents = service.agents->agents();
  if (!agents) return ids;
  const std::string wanted = lower_case(q);
  for (const auto& agent : *agents) {
    if (lower_case(agent.name).find(wanted) != std::string::npos) ids.push_back(agent.id);
  }
  return ids;
}

// `agent` and `pattern` are set exactly when the SQL contains their placeholder; run_list relies
// on this to bind the right number of values.
struct ListQuery {
  std::string sql;
  std::optional<std::string> agent;
  std::optional<std::string> pattern;
};

// The account is ?1 and the agent, if given, ?2. The pattern takes the next free number: ?3 with
// an agent, ?2 without.
ListQuery list_statement(const std::optional<std::string>& agent, std::string_view q,
                         const std::vector<std::string>& named) {
  ListQuery query;
  // The LEFT JOIN keeps conversations that have no chat_views row, and COALESCE sorts them as not
  // pinned.
  query.sql =
      "SELECT c.*, COALESCE(v.pinned,0) AS pinned_sort FROM chat_conversations c LEFT JOIN chat_views v ON "
      "v.conversation_id=c.id AND v.account_id=c.account_id WHERE c.account_id=?1";
  int next = 2;
  if (agent) {
    query.agent = agent;
    // Both EXISTS tests use the same number, so one bound value serves them.
    const std::string n = std::to_string(next++);
    query.sql += " AND (EXISTS (SELECT 1 FROM chat_participants ap WHERE ap.conversation_id=c.id AND ap.kind='agent' "
                 "AND ap.actor_id=?" + n + ") OR EXISTS (SELECT 1 FROM chat_agents ag WHERE ag.conversation_id=c.id "
                 "AND ag.agent_id=?" + n + "))";
  }
  // A search of spaces only becomes empty here and adds no condition, so the list is not narrowed.
  const std::string trimmed = trim_unicode(q);
  if (!trimmed.empty()) {
    query.pattern = like_pattern(trimmed);
    const std::string n = std::to_string(next);
    // The parenthesis opened here closes after the optional agent part. Without it the OR branches
    // would escape the account condition and bring in other accounts' conversations.
    query.sql += " AND (c.title LIKE ?" + n + " ESCAPE '\\' OR EXISTS (SELECT 1 FROM chat_messages sm WHERE "
                 "sm.conversation_id=c.id AND sm.body LIKE ?" + n + " ESCAPE '\\')";
    if (!named.empty()) {
      const std::string list = sql_id_list(named);
      query.sql += " OR EXISTS (SELECT 1 FROM chat_participants sp WHERE sp.conversation_id=c.id AND sp.kind='agent' "
                   "AND sp.actor_id IN (" + list + ")) OR EXISTS (SELECT 1 FROM chat_agents sa WHERE "
                   "sa.conversation_id=c.id AND sa.agent_id IN (" + list + "))";
    }
    query.sql += ")";
  }
  // The id as last key gives rows with equal times a fixed order, which paging by cursor depends
  // on.
  query.sql += " ORDER BY pinned_sort DESC, c.updated_at DESC, c.id DESC LIMIT " + std::to_string(kMostRows);
  return query;
}

// The values must follow the placeholder numbers: account, then agent, then pattern.
std::expected<std::vector<Conversation>, ApiError> run_list(DbConnection& c, const std::string& account,
                                                            const ListQuery& query) {
  if (query.agent && query.pattern) {
    return from_database(query_rows(c, query.sql, conversation_from_row, account, *query.agent, *query.pattern));
  }
  if (query.agent) return from_database(query_rows(c, query.sql, conversation_from_row, account, *query.agent));
  if (query.pattern) return from_database(query_rows(c, query.sql, conversation_from_row, account, *query.pattern));
  return from_database(query_rows(c, query.sql, conversation_from_row, account));
}

}  // namespace

// Builds a "contains" pattern in which the text stands for itself: `50%` becomes `%50\%%`. The
// backslash is escaped too, as the statement names it as the ESCAPE character.
std::string like_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::expected<Json, ApiError> list_conversations(ChatService& service, const std::optional<std::string>& after,
                                                 std::string_view q, const std::optional<std::string>& agent) {
  // Counts characters and not bytes, so text outside ASCII gets the same limit.
  if (char_count(q) > kSearchCharacterLimit) return std::unexpected(api_error(400, "Search with 200 characters or fewer."));
  if (agent) {
    if (!is_uuid_text(*agent)) return std::unexpected(api_error(404, "Agent not found in your account."));
    if (!service.agents) return std::unexpected(api_error(404, "Agent not found in your account."));
    // Only the error matters here: an agent that cannot be fetched ends the request before any
    // conversation is read.
    TRY(service.agents->agent(*agent));
  }
  const AgentNames names = agent_names_by_id(service.agents.get());
  const ListQuery query = list_statement(agent, q, agents_named_like(service, q));
  const bool available = provider_available(service);  // outside the store lock
  return service.memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto rows = TRY(run_list(c, service.account_id, query));
    std::size_t start = 0;
    if (after && !after->empty()) {
      if (!is_uuid_text(*after)) return std::unexpected(api_error(400, "That conversation cursor is unavailable."));
      auto found = std::find_if(rows.begin(), rows.end(), [&](const Conversation& row) { return row.id == *after; });
      if (found != rows.end()) {
        // The page starts behind the cursor row: a cursor at index 49 gives start 50.
        start = static_cast<std::size_t>(found - rows.begin()) + 1;
      } else {
        // The cursor may name a conversation that the filters or the row limit leave out. If it
        // can still be found in the account, the answer is an empty page with no next cursor;
        // otherwise the lookup's error is returned.
        TRY(find_conversation(c, service.account_id, *after));
        start = rows.size();
      }
    }
    const std::size_t end = std::min(rows.size(), start + kConversationPage);
    Json conversations = Json::array();
    for (std::size_t i = start; i < end; ++i) {
      conversations.push_back(TRY(conversation_summary(service, c, rows[i], names)));
    }
    // rows[end - 1] is read only if more rows follow, so the page is full and the index valid.
    // With 51 rows, 0 + 50 < 51 gives the id of rows[49]; on the next page 50 + 50 < 51 fails and
    // the cursor is null.
    Json next = start + kConversationPage < rows.size() ? Json(rows[end - 1].id) : Json(nullptr);
    return Json{{"conversations", std::move(conversations)},
                {"nextCursor", std::move(next)},
                {"executionAvailable", available},
                {"features", chat_features()}};
  });
}

std::expected<Json, ApiError> pin_conversation(ChatService& service, std::string_view conversation_id, const Json& body) {
  // Unknown members are refused before `pinned` is looked at, so `{"pinned":true,"x":1}` gets this
  // message.
  if (!body.is_object() || std::any_of(body.items().begin(), body.items().end(),
                                       [](const auto& item) { return item.key() != "pinned"; })) {
    return std::unexpected(api_error(400, "Provide only the supported conversation fields."));
  }
  auto pinned = body.find("pinned");
  if (pinned == body.end() || !pinned->is_boolean()) {
    return std::unexpected(api_error(400, "Say whether the conversation is pinned."));
  }
  const bool pin = pinned->get<bool>();
  const AgentNames names = agent_names_by_id(service.agents.get());
  return service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    // Looks the conversation up within the account first, so no view row is written for one that
    // cannot be found there.
    TRY(find_conversation(c, service.account_id, conversation_id));
    const std::optional<std::string> pinned_at = pin ? std::optional(now_timestamp()) : std::nullopt;
    // read_sequence starts at 0 only for a new row. On conflict it is left out of the update, so
    // pinning keeps the reading position, and unpinning sets pinned_at to null.
    TRY(from_database(c.execute(
        "INSERT INTO chat_views(account_id, conversation_id, pinned, pinned_at, read_sequence) VALUES(?1, ?2, ?3, ?4, 0) "
        "ON CONFLICT(account_id, conversation_id) DO UPDATE SET pinned=excluded.pinned, pinned_at=excluded.pinned_at",
        service.account_id, conversation_id, pin ? 1 : 0, pinned_at)));
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    return conversation_summary(service, c, conversation, names);
  });
}

}  // namespace elvast::chat
