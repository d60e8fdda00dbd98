#pragma once
// The record of the hosted website that the main-site tab shows: which
// addresses belong to it, the sign-in state it last reported and the person
// remembered from that report in `account.json`. Asking the site itself goes
// through its tab (the browser module); this record only keeps and judges.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hosted_site.h"
#include "core/json.h"
#include "core/url.h"

namespace elvast {

struct WebsiteSession {
  enum class State { unknown, person, waiting, signed_out, offline };
  State state = State::unknown;
  std::optional<SitePerson> person;  // person: always; offline: the remembered one, if any
  std::string message;               // waiting
};

struct Website {
  std::string origin;
  Url site;
  std::vector<std::string> hosts;  // "host:port" of the site, then of the gateway
  std::filesystem::path account_path;
  std::optional<std::string> gateway;  // the access gateway as "host:port"
  std::atomic<std::uint64_t> request_counter{0};

  WebsiteSession snapshot() const;
  void store(WebsiteSession session);

 private:
  mutable std::mutex lock_;
  WebsiteSession session_;
};

// Why asking the site through its tab produced no answer object.
struct AskError {
  enum class Kind { sign_in_page, not_on_website, message };
  Kind kind = Kind::message;
  std::string message;
};
using AskOutcome = std::expected<Json, AskError>;

// "Elvast address: <parser message>" when the address does not parse. The
// gateway is a host name (port 443) or "host:port".
std::expected<std::shared_ptr<Website>, std::string> new_website(std::string_view address,
                                                                 std::optional<std::string> gateway,
                                                                 const std::filesystem::path& data_folder);

// The site's own addresses and the access gateway's, over https.
bool is_website_address(const Website& website, const Url& address);
// An address of the gateway's host, or the site's own gateway sign-in path.
bool is_access_sign_in_address(const Website& website, const Url& address);
// The gateway's sign-out on the site's own origin.
bool is_site_sign_out_address(const Website& website, const Url& address);

// The person signed out on the site: the record says so and `account.json`
// is deleted.
void record_site_sign_out(Website& website);
// A sign-in starts afresh: what the site said last no longer holds.
void forget_site_session(Website& website);

std::optional<SitePerson> read_account_file(const Website& website);

// The state a session check's outcome means; writes or deletes `account.json`
// as the outcome says, and stores the state in the record.
WebsiteSession settle_session(Website& website, const AskOutcome& outcome);
// {results[, reason]} of a hosted Memory search's outcome.
Json search_answer(const AskOutcome& outcome);
Json website_status_json(const Website& website);

// The script run in the site's page: it starts one same-origin request for
// the action and leaves its answer under `key`.
std::string website_request_script(const Website& website, const std::string& key, const std::string& action,
                                   const std::string& code);
// Hands out the finished answer under `key` once, deleting it from the page.
std::string website_answer_getter(const std::string& key);
// A key no earlier ask of this process used.
std::string next_answer_key(Website& website);

}  // namespace elvast
