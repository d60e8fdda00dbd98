/*
 * Turns one chat API request into a handler call and the handler's result into an HTTP response.
 * serve_chat_api parses the URL, cuts off the API prefix, splits the rest into segments and hands
 * them to route_chat_api, which picks a routing function by method. Those functions keep two
 * failures apart: an empty optional means that no route matched and becomes the 404 for an unknown
 * route, while an ApiError inside a filled optional belongs to a matched route and keeps its own
 * status. Query and body are read only once a route has matched, so a bad body sent to an unknown
 * path still gets the 404.
 */
#include "chat/http/chat_router.h"

#include <algorithm>
#include <charconv>

#include "chat/check/model_check.h"
#include "chat/http/conversation_list.h"
#include "chat/models/model_catalog.h"
#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/consultation_request.h"
#include "chat/store/requests/conversation_export.h"
#include "chat/store/requests/conversation_jobs.h"
#include "chat/store/requests/conversation_requests.h"
#include "chat/store/requests/conversation_settings.h"
#include "chat/store/requests/follow_up.h"
#include "chat/store/requests/job_request.h"
#include "chat/store/requests/open_conversation.h"
#include "chat/store/requests/posting.h"
#include "chat/store/requests/proposed_work.h"
#include "chat/store/requests/source_records.h"
#include "chat/store/requests/turn_control.h"
#include "core/http_headers.h"
#include "core/form_urlencoded.h"
#include "core/request_input.h"
#include "core/result.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chat {
namespace {

using Segments = std::vector<std::string_view>;
using Answer = Result<HttpResponse, ApiError>;

// Upper bound on the `wait` parameter, in milliseconds: a request for 60000 waits 20000 at the
// longest.
constexpr std::uint64_t kLongestWaitMs = 20000;
constexpr std::string_view kNotAvailable = "This local conversation route is not available.";

// The status applies to success only; a failed value carries the status stored in its ApiError.
Answer ok(std::expected<Json, ApiError> value, std::uint16_t status = 200) {
  if (!value) return std::unexpected(std::move(value).error());
  return json_response(status, *value);
}

// An answer the request already wrote as JSON text.
Answer ok_text(std::expected<std::string, ApiError> json_text) {
  if (!json_text) return std::unexpected(std::move(json_text).error());
  return json_text_response(200, std::move(*json_text));
}

// Only the route's own query keys are accepted; the rest of the query rules
// follow per parameter.
std::expected<void, ApiError> check_query_keys(const Url& url, std::initializer_list<std::string_view> allowed) {
  // A URL with no query passes, since there is no key to refuse.
  if (!url.query) return {};
  for (const auto& [key, value] : parse_form_urlencoded(*url.query)) {
    // Callers run this before they read values, so `?after=a&after=b&limit=1` is refused for
    // `limit` and not for the repeated `after`.
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected(api_error(400, "Use the supported conversation parameters."));
    }
  }
  return {};
}

// Keeps an absent parameter apart from a bad one: absent gives an empty optional, for which
// callers use 0, while a present but empty `wait=` is an error.
std::expected<std::optional<std::uint64_t>, ApiError> chat_query_number(const Url& url, std::string_view name) {
  auto text = TRY(single_query_param(url, name));
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars takes no plus sign, so one is removed first: `%2B5` arrives as "+5" and gives
  // 5, while "++5" still fails below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Comparing `end` with the end of the text refuses trailing characters such as "5x", which
  // from_chars would otherwise read as 5. A minus sign and a number beyond 64 bits come back
  // through `error`.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(api_error(400, "Give " + std::string(name) + " as a number."));
  }
  return value;
}

// A missing `wait` means 0. The cap is applied before the conversion to the signed milliseconds
// type, so a huge number cannot turn into a negative duration.
std::expected<std::chrono::milliseconds, ApiError> wait_of(const Url& url) {
  auto wait = TRY(chat_query_number(url, "wait"));
  return std::chrono::milliseconds(std::min(wait.value_or(0), kLongestWaitMs));
}

// Makes `?agent=` mean the same as leaving the parameter out, so the list is not filtered by an
// empty id.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The revision the page sends back; an empty one counts as none.
std::optional<std::string> sent_revision(const shell::SchemeRequest& request) {
  auto revision = if_match_revision(request.headers);
  if (revision && revision->empty()) return std::nullopt;
  return revision;
}

// Expects an action that is_chatgpt_action has accepted. The body is checked before the
// connection, so a malformed body gets a 400 even where there is no ChatGPT connection.
Answer chatgpt_action(ChatService& service, std::string_view action, const shell::SchemeRequest& request) {
  const Json body = TRY(request_json_body(request.body));
  TRY(only_members(body, {"accountId"}, "Choose an account or continue with a new one."));
  // Stays empty when accountId is missing, null or "". Connect and disconnect pass that on as no
  // account, while select refuses it.
  std::optional<std::string> account;
  if (auto found = body.find("accountId"); found != body.end() && !found->is_null()) {
    if (!found->is_string()) return std::unexpected(api_error(400, "Choose a saved ChatGPT account."));
    if (!found->get_ref<const std::string&>().empty()) account = found->get<std::string>();
  }
  if (!service.chatgpt) return std::unexpected(api_error(503, "The ChatGPT connection is not available in this process."));
  if (action == "connect") return ok(service.chatgpt->start_signin(account));
  if (action == "cancel") return ok(service.chatgpt->cancel_signin());
  if (action == "select") {
    if (!account) return std::unexpected(api_error(400, "Choose a ChatGPT account."));
    return ok(service.chatgpt->select_account(*account));
  }
  // Only "disconnect" is left here, because the caller admits four words and the other three have
  // returned above.
  return ok(service.chatgpt->sign_out(account));
}

// The match is exact, so "Connect" is no route and ends as a 404. Keep the words in step with the
// branches of chatgpt_action: one added only here would fall through to sign_out.
bool is_chatgpt_action(std::string_view word) {
  return word == "connect" || word == "cancel" || word == "select" || word == "disconnect";
}

// Tries the fixed words first and the paths that start with a conversation id afterwards. Query
// parsing sits in lambdas returning Answer, so a failed TRY there counts as a matched route with
// an error.
std::optional<Answer> route_get(ChatService& service, const Segments& s, const Url& url) {
  if (s.empty()) {
    return [&]() -> Answer {
      TRY(check_query_keys(url, {"after", "q", "agent"}));
      auto after = TRY(single_query_param(url, "after"));
      auto q = TRY(single_query_param(url, "q"));
      auto agent = non_empty(TRY(single_query_param(url, "agent")));
      return ok(list_conversations(service, after, q.value_or(""), agent));
    }();
  }
  // Status and models do not look at the query, so `status?limit=5` is answered normally, unlike
  // the list above, which refuses unknown keys.
  if (s.size() == 1 && s[0] == "status") return ok(chat_status(service));
  if (s.size() == 1 && s[0] == "models") return ok(list_models(service));
  if (s.size() == 1 && s[0] == "sources") {
    return [&]() -> Answer {
      TRY(check_query_keys(url, {"after"}));
      auto after = TRY(single_query_param(url, "after"));
      return ok(list_source_records(service, after.value_or("")));
    }();
  }
  if (s.size() == 2 && s[0] == "providers" && s[1] == "chatgpt") {
    // The error converts to a filled optional, so the client sees this 503 and not the 404 for an
    // unknown route.
    if (!service.chatgpt) return std::unexpected(api_error(503, "The ChatGPT connection is not available in this process."));
    return ok(service.chatgpt->provider_status());
  }
  if (s.size() == 3 && s[0] == "providers" && s[1] == "chatgpt" && s[2] == "models") {
    if (!service.chatgpt) return std::unexpected(api_error(503, "The ChatGPT connection is not available in this process."));
    auto models = TRY(service.chatgpt->models());
    return json_response(200, Json{{"models", std::move(models)}});
  }
  // From here on the first segment must be a conversation id. Leftover paths such as `status/x`
  // stop here as unmatched.
  if (s.empty() || !is_uuid_text(s[0])) return std::nullopt;
  const std::string_view id = s[0];
  if (s.size() == 1) {
    return [&]() -> Answer {
      TRY(check_query_keys(url, {"after", "before", "wait"}));
      auto after = TRY(single_query_param(url, "after"));
      auto before = TRY(single_query_param(url, "before"));
      auto wait = TRY(wait_of(url));
      // The handler delivers finished JSON text, so ok_text sends it on without building a Json
      // value first.
      return ok_text(open_conversation(service, id, after, before, wait));
    }();
  }
  if (s.size() == 2 && s[1] == "turns") return ok(list_conversation_turns(service, id));
  if (s.size() == 2 && s[1] == "jobs") return ok(conversation_jobs(service, id));
  // The form of the job id is part of the route: a malformed id is an unknown route, while a
  // well-formed id that does not exist reaches the handler and gets its message.
  if (s.size() == 3 && s[1] == "jobs" && is_job_path_id(s[2])) {
    return [&]() -> Answer {
      TRY(check_query_keys(url, {"after", "wait"}));
      auto after = TRY(chat_query_number(url, "after"));
      auto wait = TRY(wait_of(url));
      return ok(conversation_job_view(service, id, s[2], after.value_or(0), wait));
    }();
  }
  if (s.size() == 2 && s[1] == "export") {
    return [&]() -> Answer {
      TRY(check_query_keys(url, {"format"}));
      auto format = TRY(single_query_param(url, "format"));
      return ok(export_conversation(service, id, format.value_or("json")));
    }();
  }
  if (s.size() == 3 && s[1] == "context" && is_uuid_text(s[2])) return ok(turn_context_view(service, id, s[2]));
  return std::nullopt;
}

std::optional<Answer> route_post(ChatService& service, const Segments& s, const shell::SchemeRequest& request) {
  // Parses the body after the route has matched and before the handler runs, so handlers get
  // parsed JSON and a syntax error ends the request here.
  auto with_body = [&](auto handler) -> Answer {
    const Json body = TRY(request_json_body(request.body));
    return handler(body);
  };
  if (s.empty()) return with_body([&](const Json& body) { return ok(create_conversation(service, body), 201); });
  if (s.size() == 2 && s[0] == "models" && s[1] == "check") {
    return with_body([&](const Json& body) { return ok(check_model(service, body)); });
  }
  if (s.size() == 3 && s[0] == "providers" && s[1] == "chatgpt" && is_chatgpt_action(s[2])) {
    return chatgpt_action(service, s[2], request);
  }
  if (s.empty() || !is_uuid_text(s[0])) return std::nullopt;
  const std::string_view id = s[0];
  if (s.size() == 2) {
    if (s[1] == "pin") return with_body([&](const Json& body) { return ok(pin_conversation(service, id, body)); });
    if (s[1] == "read") {
      return with_body([&](const Json& body) -> Answer {
        // Only an object with members is refused. An empty body, `{}` and `[]` pass, and `{"x":1}`
        // gets the 400.
        if (body.is_object() && !body.empty()) {
          return std::unexpected(api_error(400, "Marking a conversation read takes no fields."));
        }
        return ok(mark_conversation_read(service, id));
      });
    }
    if (s[1] == "consult") {
      return with_body([&](const Json& body) { return ok(start_consultation(service, id, body), 201); });
    }
    if (s[1] == "settings") {
      return with_body([&](const Json& body) { return ok(change_conversation_settings(service, id, body)); });
    }
    if (s[1] == "messages") return with_body([&](const Json& body) { return ok(post_message(service, id, body), 201); });
    if (s[1] == "jobs") {
      return with_body([&](const Json& body) -> Answer {
        auto view = TRY(request_conversation_job(service, id, body, std::nullopt, std::nullopt));
        // Answers 201 only if the view says `created` is true; a missing or false flag gives 200.
        // The is_object test comes first because value() throws on anything but an object.
        const bool created = view.is_object() && view.value("created", Json(false)) == true;
        return json_response(created ? 201 : 200, view);
      });
    }
    if (s[1] == "follow-up") {
      return with_body([&](const Json& body) { return ok(start_follow_up(service, id, body), 201); });
    }
    // Ends all two-segment paths, so an unknown word such as POST `<id>/turns` is unmatched.
    return std::nullopt;
  }
  // Any action word reaches the handler, which tells a missing job from an
  // action it does not offer.
  if (s.size() == 4 && s[1] == "jobs" && is_job_path_id(s[2])) {
    return with_body([&](const Json& body) { return ok(act_on_conversation_job(service, id, s[2], s[3], body)); });
  }
  if (s.size() == 4 && s[1] == "work" && is_uuid_text(s[2])) {
    if (s[3] == "allow") return with_body([&](const Json& body) { return ok(allow_proposed_work(service, id, s[2], body)); });
    if (s[3] == "decline") {
      return with_body([&](const Json& body) { return ok(decline_proposed_work(service, id, s[2], body)); });
    }
  }
  if (s.size() == 4 && s[1] == "turns" && is_uuid_text(s[2])) {
    // Stop and retry do not read the body, so whatever is sent along has no effect, not even a 400
    // for broken JSON.
    if (s[3] == "stop") return ok(stop_turn(service, id, s[2]));
    if (s[3] == "retry") return ok(retry_turn(service, id, s[2]));
  }
  return std::nullopt;
}

// Renaming passes on the If-Match revision, or none when the header is missing or empty; the
// handler decides what that means.
std::optional<Answer> route_put(ChatService& service, const Segments& s, const shell::SchemeRequest& request) {
  if (s.size() != 1 || !is_uuid_text(s[0])) return std::nullopt;
  return [&]() -> Answer {
    const Json body = TRY(request_json_body(request.body));
    return ok(rename_conversation(service, s[0], body, sent_revision(request)));
  }();
}

std::optional<Answer> route_delete(ChatService& service, const Segments& s, const shell::SchemeRequest& request) {
  if (s.size() != 1 || !is_uuid_text(s[0])) return std::nullopt;
  return [&]() -> Answer {
    // The handler's value is dropped and only its error matters, as a 204 response has no content.
    TRY(delete_conversation(service, s[0], sent_revision(request)));
    return no_store_response(204, "text/plain", "");
  }();
}

// The segments are views into `rest`, so the string behind it must outlive them. Empty pieces are
// skipped: "//a/" gives the single segment "a".
Segments split_segments(std::string_view rest) {
  Segments segments;
  while (!rest.empty()) {
    auto end = rest.find('/');
    auto piece = rest.substr(0, end);
    if (!piece.empty()) segments.push_back(piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return segments;
}

}  // namespace

bool is_chat_api_path(std::string_view path) {
  if (!path.starts_with(kChatApiPrefix)) return false;
  // The character after the prefix must be a slash, which keeps out a longer word such as
  // "/elvast/api/chatter". The size test goes first so that the index stays within the path.
  return path.size() == kChatApiPrefix.size() || path[kChatApiPrefix.size()] == '/';
}

HttpResponse http_error_json_response(const ApiError& error) { return json_error_response(error.status, error.message); }

std::optional<std::expected<HttpResponse, ApiError>> route_chat_api(ChatService& service, std::string_view method,
                                                                    const Segments& segments, const Url& url,
                                                                    const shell::SchemeRequest& request) {
  // Methods are compared exactly, in upper case; another one, such as PATCH, yields no route and
  // so a 404.
  if (method == "GET") return route_get(service, segments, url);
  if (method == "POST") return route_post(service, segments, request);
  if (method == "PUT") return route_put(service, segments, request);
  if (method == "DELETE") return route_delete(service, segments, request);
  return std::nullopt;
}

// Call it only for paths that is_chat_api_path accepts: the prefix is cut off by length alone, and
// substr throws when the path is shorter than that.
HttpResponse serve_chat_api(ChatService& service, const shell::SchemeRequest& request) {
  auto url = parse_url(request.url);
  if (!url) return json_error_response(400, "That address is not valid.");
  // Held in a local because the segments point into it while the handler runs.
  const std::string path = url->pathname();
  auto answer = route_chat_api(service, request.method, split_segments(std::string_view(path).substr(kChatApiPrefix.size())),
                               *url, request);
  // The outer optional tells whether a route matched, the inner expected whether its handler
  // succeeded; they must be tested in this order.
  if (!answer) return json_error_response(404, kNotAvailable);
  if (!*answer) return http_error_json_response(answer->error());
  return std::move(**answer);
}

}  // namespace elvast::chat
