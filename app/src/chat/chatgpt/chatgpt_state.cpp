/*
 * Turns the ChatGPT connection state into JSON text and back, and answers questions about its
 * accounts. Writing builds the objects from the inside out with one helper per record; reading
 * mirrors that and stops at the first field that fails. The helpers report a JsonError, which the
 * two public conversions replace with the storage error. The account queries work on a state the
 * caller has already read and keep nothing between calls.
 */
#include "chat/chatgpt/chatgpt_state.h"

#include <limits>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chatgpt {
namespace {

using Fields = JsonFields;
template <class T>
using Read = std::expected<T, JsonError>;

// An absent value becomes null, so its key still appears in the text.
OrderedJson optional_text(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(); }

// The order of the assignments is the order of the keys in the text, here and in the other
// writers.
OrderedJson tokens_json(const Tokens& tokens) {
  OrderedJson json = OrderedJson::object();
  json["access"] = tokens.access;
  json["refresh"] = tokens.refresh;
  json["id_token"] = tokens.id_token;
  json["scopes"] = tokens.scopes;
  json["expires"] = tokens.expires;
  return json;
}

OrderedJson account_json(const Account& account) {
  OrderedJson json = OrderedJson::object();
  json["id"] = account.id;
  json["label"] = account.label;
  json["issuer"] = account.issuer;
  json["subject"] = account.subject;
  json["client"] = account.client;
  json["generation"] = account.generation;
  json["disabled"] = account.disabled;
  json["tokens"] = account.tokens ? tokens_json(*account.tokens) : OrderedJson();
  return json;
}

OrderedJson pending_json(const Pending& pending) {
  OrderedJson json = OrderedJson::object();
  json["id"] = pending.id;
  json["expires"] = pending.expires;
  json["authorization_url"] = pending.authorization_url;
  return json;
}

// One element of another type refuses the whole list; `key` serves only the error message.
Read<std::vector<std::string>> read_strings(const Json::array_t& array, std::string_view key) {
  std::vector<std::string> strings;
  for (const Json& element : array) {
    if (!element.is_string()) return std::unexpected(JsonError{std::string(key) + " holds a non-string", {}});
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

Read<Tokens> read_tokens(const Json& value) {
  const Fields fields = TRY(Fields::of(value));
  Tokens tokens;
  tokens.access = TRY(fields.required<std::string>("access"));
  tokens.refresh = TRY(fields.required<std::string>("refresh"));
  tokens.id_token = TRY(fields.required<std::string>("id_token"));
  // The inner TRY fetches the array and the outer one its strings; either failure returns from
  // read_tokens at once.
  tokens.scopes = TRY(read_strings(TRY(fields.required<Json::array_t>("scopes")), "scopes"));
  tokens.expires = TRY(fields.required<std::uint64_t>("expires"));
  return tokens;
}

Read<Account> read_account(const Json& value) {
  const Fields fields = TRY(Fields::of(value));
  Account account;
  account.id = TRY(fields.required<std::string>("id"));
  account.label = TRY(fields.required<std::string>("label"));
  account.issuer = TRY(fields.required<std::string>("issuer"));
  account.subject = TRY(fields.required<std::string>("subject"));
  account.client = TRY(fields.required<std::string>("client"));
  account.generation = TRY(fields.required<std::string>("generation"));
  account.disabled = TRY(fields.required<bool>("disabled"));
  // Without tokens the account is still valid, just not usable. When they are present, any bad
  // field in them refuses the account.
  if (auto tokens = TRY(fields.optional<Json::object_t>("tokens"))) account.tokens = TRY(read_tokens(Json(*tokens)));
  return account;
}

Read<Pending> read_pending(const Json& value) {
  const Fields fields = TRY(Fields::of(value));
  Pending pending;
  pending.id = TRY(fields.required<std::string>("id"));
  pending.expires = TRY(fields.required<std::uint64_t>("expires"));
  // The one lenient field here: without it the attempt still loads, with an empty address.
  pending.authorization_url = TRY(fields.value_or<std::string>("authorization_url", ""));
  return pending;
}

Read<State> read_state(const Fields& fields) {
  State state;
  const std::uint64_t version = TRY(fields.required<std::uint64_t>("version"));
  // Checked before the cast, which would wrap: 4294967297 would turn into 1 and look like the
  // current version.
  if (version > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(JsonError{"version too large", {}});
  state.version = static_cast<std::uint32_t>(version);
  state.host = TRY(fields.required<std::string>("host"));
  state.active = TRY(fields.optional<std::string>("active"));
  for (const Json& account : TRY(fields.required<Json::array_t>("accounts"))) {
    state.accounts.push_back(TRY(read_account(account)));
  }
  if (auto pending = TRY(fields.optional<Json::object_t>("pending"))) state.pending = TRY(read_pending(Json(*pending)));
  state.signin_state = TRY(fields.required<std::string>("signin_state"));
  state.error = TRY(fields.optional<std::string>("error"));
  return state;
}

// The single test of whether an account can be used, shared by both account checks and the status
// list. Tokens alone are not enough, since an account being signed out may still hold them.
bool is_usable(const Account& account) { return !account.disabled && account.tokens.has_value(); }

}  // namespace

State new_chatgpt_state() {
  State state;
  // The other fields keep their defaults: version 1, "idle", no accounts.
  state.host = "urn:uuid:" + new_uuid_string();
  return state;
}

std::expected<std::string, ApiError> chatgpt_state_text(const State& state) {
  OrderedJson json = OrderedJson::object();
  json["version"] = state.version;
  json["host"] = state.host;
  json["active"] = optional_text(state.active);
  OrderedJson accounts = OrderedJson::array();
  for (const Account& account : state.accounts) accounts.push_back(account_json(account));
  json["accounts"] = std::move(accounts);
  json["pending"] = state.pending ? pending_json(*state.pending) : OrderedJson();
  json["signin_state"] = state.signin_state;
  json["error"] = optional_text(state.error);
  auto text = write_json(json);
  if (!text) return std::unexpected(chatgpt_error("storage"));
  return std::move(*text);
}

std::expected<State, ApiError> parse_chatgpt_state(std::string_view text) {
  auto state = read_json_record<State>(text, read_state);
  if (!state) return std::unexpected(chatgpt_error("storage"));
  return std::move(*state);
}

// The pointer leads into `state.accounts`, so adding or removing accounts can invalidate it, and
// it must not outlive the state. Null when no id matches.
Account* find_account(State& state, std::string_view id) {
  for (Account& account : state.accounts) {
    if (account.id == id) return &account;
  }
  return nullptr;
}

const Account* find_account(const State& state, std::string_view id) {
  // The cast is sound because the other overload only reads, and the result is const again.
  return find_account(const_cast<State&>(state), id);
}

// Returns a copy that outlives the state, which can later be held against a newer state with
// account_still_current.
std::expected<Account, ApiError> active_chatgpt_account(const State& state) {
  if (state.active) {
    // No active id, an id missing from the list, a disabled account and one without tokens all end
    // in the same error.
    if (const Account* account = find_account(state, *state.active); account && is_usable(*account)) return *account;
  }
  return std::unexpected(chatgpt_error("signin_required"));
}

bool account_still_current(const State& state, const Account& copy) {
  // An empty `active` never equals an id, so no separate check is needed.
  if (state.active != copy.id) return false;
  const Account* account = find_account(state, copy.id);
  // The generation catches what the id cannot: a copy with "g1" is stale once a new sign-in has
  // stored "g2" under the same id.
  return account && account->generation == copy.generation && is_usable(*account);
}

// Tokens, subject and client stay out of this list; of the tokens only their presence shows,
// through signedIn.
Json chatgpt_accounts_json(const State& state) {
  Json accounts = Json::array();
  for (const Account& account : state.accounts) {
    accounts.push_back(Json{{"id", account.id},
                            {"label", account.label},
                            {"signedIn", is_usable(account)},
                            {"active", state.active == account.id}});
  }
  return accounts;
}

}  // namespace elvast::chatgpt
