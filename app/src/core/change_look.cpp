/*
 * Chooses between a 304 and a full answer by comparing the page's If-None-Match with the quoted
 * tag. While they match and the page prefers a positive wait, the wait runs first and supplies a
 * newer tag. An error from the wait or the read goes back to the caller.
 */
#include "core/change_look.h"

#include <algorithm>
#include <utility>

namespace elvast {

std::expected<HttpResponse, ApiError> answer_change_look(const HeaderList& headers, std::string tag,
                                                         const ChangeWait& wait, const FreshAnswer& read) {
  const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
  const auto sent = find_visible_header(headers, "If-None-Match");
  if (sent == quoted(tag)) {
    if (const auto preferred = preferred_wait(headers); preferred && preferred->count() > 0) {
      auto seen = wait(tag, std::min(*preferred, kLongestChangeWait));
      if (!seen) return std::unexpected(seen.error());
      tag = std::move(*seen);
    }
  }
  const std::string etag = quoted(tag);
  // Compared again because the wait may have changed the tag: a page that sent "5" gets a 304 if
  // it is still 5 and a fresh answer if it is now 6.
  if (sent == etag) {
    HttpResponse unchanged = no_store_response(304, kJsonContentType, "");
    unchanged.headers.emplace_back("ETag", etag);
    return unchanged;
  }
  auto answer = read();
  if (!answer) return std::unexpected(answer.error());
  answer->headers.emplace_back("ETag", etag);
  return answer;
}

}  // namespace elvast
