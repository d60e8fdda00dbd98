#pragma once
// A page's look for changes of an answer it shows: the answer carries the
// tag of the state it was read at as its ETag, the page sends that tag back
// in If-None-Match and, with `Prefer: wait=<seconds>`, the program holds the
// look until that state changes or the wait passes. A page at rest then
// costs nothing but one held request.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/http_headers.h"

namespace elvast {

// However long a page prefers, a held look is answered after five minutes.
inline constexpr std::chrono::seconds kLongestChangeWait{300};

// Waits at most `longest` while the state is still `seen`; gives the tag then.
using ChangeWait = std::function<std::expected<std::string, ApiError>(std::string_view seen, std::chrono::seconds longest)>;
using FreshAnswer = std::function<std::expected<HttpResponse, ApiError>()>;

// The answer to a request whose headers may hold a look at `tag`, the state
// now: 304 with no body while the page's tag is current (after `wait`, when
// it prefers one), else `read`'s answer, both with the tag as ETag. The tag
// is taken before `read` runs, so a change committed meanwhile shows as one
// at the next look.
std::expected<HttpResponse, ApiError> answer_change_look(const HeaderList& headers, std::string tag,
                                                         const ChangeWait& wait, const FreshAnswer& read);

}  // namespace elvast
