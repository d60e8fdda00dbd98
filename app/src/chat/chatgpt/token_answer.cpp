/*
 * Turns a token endpoint's JSON into a complete set of tokens or a single error. Each member is
 * validated in turn and the first failure ends the reading, so a partly filled result is never
 * returned. The current tokens, when given, fill in for members the answer leaves out, but not for
 * members that are present and unusable. Problems with scopes give "permission", and the other
 * refusals give "identity".
 */
#include "chat/chatgpt/token_answer.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::chatgpt {
namespace {

ApiError identity() { return chatgpt_error("identity"); }
ApiError permission() { return chatgpt_error("permission"); }

// 1 to 65,536 bytes of UTF-8 without a control character (U+0000 to U+001F,
// U+007F to U+009F).
bool is_token_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kTokenTextLimit && !has_control_character(text);
}

// The pointer leads into the answer and is valid only while that lives unchanged. A member whose
// value is JSON null counts as present, so callers see it as a bad value and not as missing.
const Json* member(const Json& answer, std::string_view key) {
  auto it = answer.find(key);
  return it == answer.end() ? nullptr : &*it;
}

// A token member: the answer's own when present (it must be a token text),
// else the current one, else the failure.
std::expected<std::string, ApiError> token_or_current(const Json& answer, std::string_view key,
                                                      const std::optional<std::string>& current) {
  if (const Json* value = member(answer, key)) {
    // A bad value is refused even when a current token exists: "refresh_token": null fails, while
    // leaving the member out keeps the old token.
    if (!is_token_text(*value)) return std::unexpected(identity());
    return value->get<std::string>();
  }
  if (!current) return std::unexpected(identity());
  return *current;
}

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string word;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole character and sets c negative for ill-formed bytes. Such
    // bytes are kept in the word, so they cannot act as a separator.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // Skipping empty words lets runs of white space count as one separator: "a  b\tc" gives a, b
      // and c.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::expected<std::vector<std::string>, ApiError> scopes_of(const Json& answer, const std::optional<Tokens>& current) {
  std::vector<std::string> scopes;
  if (const Json* scope = member(answer, "scope")) {
    if (!scope->is_string()) return std::unexpected(permission());
    scopes = split_at_white_space(scope->get_ref<const std::string&>());
  } else if (current) {
    scopes = current->scopes;
  } else {
    return std::unexpected(permission());
  }
  // Scopes carried over from the current tokens pass through this check too, so a refresh fails if
  // they lack either one.
  for (std::string_view needed : {"chatgpt.tokens.use.direct", "resource.invoke"}) {
    if (std::ranges::find(scopes, needed) == scopes.end()) return std::unexpected(permission());
  }
  return scopes;
}

bool is_bearer(const Json& type) {
  if (!is_token_text(type)) return false;
  const std::string& text = type.get_ref<const std::string&>();
  // Only ASCII capitals are folded, by adding 32 ('B' 66 becomes 'b' 98), so the result does not
  // depend on the locale. "Bearer" and "BEARER" both match.
  return text.size() == 6 && std::ranges::equal(text, std::string_view("bearer"), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
         });
}

}  // namespace

std::expected<std::optional<std::string>, ApiError> read_id_token_field(const Json& answer) {
  if (!answer.is_object()) return std::optional<std::string>();
  const Json* value = member(answer, "id_token");
  if (!value) return std::optional<std::string>();
  if (!is_token_text(*value)) return std::unexpected(identity());
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<Tokens, ApiError> read_token_response(const Json& answer, const std::optional<Tokens>& current,
                                                    std::uint64_t now) {
  if (!answer.is_object()) return std::unexpected(identity());
  const Json* type = member(answer, "token_type");
  if (!type || !is_bearer(*type)) return std::unexpected(identity());
  Tokens tokens;
  // Passing no current value makes the access token mandatory even on a refresh.
  tokens.access = TRY(token_or_current(answer, "access_token", std::nullopt));
  tokens.refresh = TRY(token_or_current(answer, "refresh_token", current ? std::optional(current->refresh) : std::nullopt));
  const auto id_token = TRY(read_id_token_field(answer));
  // This must come before the next line, which reads current when the answer has no id_token.
  if (!id_token && !current) return std::unexpected(identity());
  tokens.id_token = id_token ? *id_token : current->id_token;
  tokens.scopes = TRY(scopes_of(answer, current));
  const Json* lifetime = member(answer, "expires_in");
  if (!lifetime || !lifetime->is_number_integer()) return std::unexpected(identity());
  // The JSON library stores integers as signed or unsigned. A negative one read as unsigned would
  // wrap to a huge number, so it is mapped to 0 and refused by the range check; -5 takes this
  // path.
  const bool negative = !lifetime->is_number_unsigned() && lifetime->get<std::int64_t>() < 0;
  const auto seconds = negative ? 0 : lifetime->get<std::uint64_t>();
  // Checked before the addition, so at most 31,536,000 is added to now. With now 1000, a lifetime
  // of 3600 expires at 4600.
  if (seconds < 1 || seconds > kLongestTokenLife) return std::unexpected(identity());
  tokens.expires = now + seconds;
  return tokens;
}

}  // namespace elvast::chatgpt
