#pragma once
// The ChatGPT connection as the sessions file keeps it: the saved accounts
// with their tokens, the active account, the sign-in attempt in progress and
// the outcome of the last attempt. There is no copy in memory between
// operations: each one reads the file afresh, so both processes always act on
// what the other last wrote.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::chatgpt {

struct Tokens {
  std::string access;    // sent with model API requests
  std::string refresh;   // spent by a refresh; revoked at sign-out
  std::string id_token;  // of the latest token answer that carried one
  std::vector<std::string> scopes;
  std::uint64_t expires = 0;  // Unix seconds at which `access` lapses

  bool operator==(const Tokens&) const = default;
};

struct Account {
  std::string id;  // chatgpt_account_id of issuer, subject and client
  std::string label;
  std::string issuer;
  std::string subject;
  std::string client;      // the OAuth client of its refresh and revocation
  std::string generation;  // renewed at every sign-in, sign-out and refused refresh
  bool disabled = false;   // true while a sign-out of it is under way
  std::optional<Tokens> tokens;

  bool operator==(const Account&) const = default;
};

struct Pending {
  std::string id;
  std::uint64_t expires = 0;  // Unix seconds: the attempt's start plus 600
  std::string authorization_url;

  bool operator==(const Pending&) const = default;
};

// Invariants every writer keeps: `pending` is set exactly while
// `signin_state` is "pending"; `error` only while it is "failed"; `active`,
// when set, names an account of the list.
struct State {
  std::uint32_t version = 1;
  std::string host;  // "urn:uuid:" and a UUID, made once with the file
  std::optional<std::string> active;
  std::vector<Account> accounts;  // in the order first added; ids unique
  std::optional<Pending> pending;
  std::string signin_state = "idle";  // idle, pending, complete, failed, cancelled
  std::optional<std::string> error;

  bool operator==(const State&) const = default;
};

inline constexpr std::uint32_t kStateVersion = 1;

// A fresh state with a new host identity and nothing else.
State new_chatgpt_state();

// The compact JSON text, keys in the stored order and every key present
// (null for an absent value); 503 storage when a text is not UTF-8.
std::expected<std::string, ApiError> chatgpt_state_text(const State& state);
// Reads the text by the file's rules: unknown keys skipped, a repeated or
// missing required key, a wrong type or an out-of-range number refuses the
// whole text (503 storage, the reader's own message dropped). The version
// is checked by the sessions file reader, not here.
std::expected<State, ApiError> parse_chatgpt_state(std::string_view text);

// The account that requests run as: the active one, not disabled, with
// tokens; else 401 "Sign in to this ChatGPT account again.".
std::expected<Account, ApiError> active_chatgpt_account(const State& state);
// True while `copy` is still that account as it was: same id, same
// generation, not disabled, with tokens, and still active.
bool account_still_current(const State& state, const Account& copy);

Account* find_account(State& state, std::string_view id);
const Account* find_account(const State& state, std::string_view id);

// The saved accounts as the provider status lists them: id, label,
// signedIn (has tokens and not disabled) and active.
nlohmann::json chatgpt_accounts_json(const State& state);

}  // namespace elvast::chatgpt
