/*
 * Validates the title, body and tags of a record and offers small helpers for reading JSON members
 * and lists. The checks hand back a normalised copy or a 400 and change nothing they are given.
 * Tag filters build on the tag list parser, so filter tags and stored tags are trimmed and
 * lower-cased alike and can be compared directly.
 */
#include "memory/schema/record_fields.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "memory/schema/record_type.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {

std::expected<std::string, ApiError> check_record_title(std::string_view type, const Json* title) {
  if (is_block_type(type)) {
    // Absent, null and "" all mean no title for a block; even a single space is refused.
    if (!title || title->is_null() || (title->is_string() && title->get_ref<const std::string&>().empty())) {
      return std::string();
    }
    return std::unexpected(api_error(400, "Blocks carry text in their body, not a title."));
  }
  if (title && title->is_string()) {
    const auto& sent = title->get_ref<const std::string&>();
    // Titles are searched and shown as text, where a NUL would end them early.
    if (sent.find('\0') != std::string::npos) {
      return std::unexpected(api_error(400, "A title cannot hold a NUL character."));
    }
    std::string trimmed = trim_unicode(sent);
    // Blankness is judged on the trimmed title but length on the text as sent: 299 letters with a
    // space at each end count as 301 and are refused.
    if (!trimmed.empty() && char_count(sent) <= kTitleMaxChars) return trimmed;
  }
  return std::unexpected(
      api_error(400, fmt::format("Give the {} a title of up to {} characters.", type, kTitleMaxChars)));
}

std::expected<std::string, ApiError> check_record_body(const Json& value) {
  // The limit is in bytes, unlike that of titles and tags. A value that is not text gets the same
  // message.
  if (value.is_string() && value.get_ref<const std::string&>().size() <= kBodyMaxBytes) {
    return value.get<std::string>();
  }
  return std::unexpected(api_error(400, "Text can be at most 512 KiB."));
}

std::expected<std::vector<std::string>, ApiError> parse_tag_list(const Json* value) {
  if (!value) return std::vector<std::string>{};
  const auto refused = [] {
    return std::unexpected(
        api_error(400, fmt::format("Use up to {} tags of up to {} characters.", kTagsMax, kTagMaxChars)));
  };
  // Counts the entries as sent, so 21 copies of one tag are refused although they would become
  // one.
  if (!value->is_array() || value->size() > kTagsMax) return refused();
  std::vector<std::string> tags;
  for (const auto& element : *value) {
    if (!element.is_string()) return refused();
    const std::string trimmed = trim_unicode(element.get_ref<const std::string&>());
    if (trimmed.empty() || char_count(trimmed) > kTagMaxChars) return refused();
    std::string tag = lowercase_unicode(trimmed);
    // Compared after lower-casing, so "Work" and " work " count as repeats.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::expected<std::vector<std::string>, ApiError> parse_tag_filter(const Json* value) {
  auto tags = parse_tag_list(value);
  // Counted after repeats are gone; up to 20 entries may be sent if at most five differ.
  if (tags && tags->size() > kTagFilterMax) {
    return std::unexpected(api_error(400, fmt::format("Filter by up to {} tags.", kTagFilterMax)));
  }
  return tags;
}

// The pointer refers into `object` and is valid only while that object lives and keeps the member.
const Json* json_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::vector<std::string> unique_texts(const Json& list) {
  std::vector<std::string> texts;
  for (const auto& element : list) {
    std::string text = element.is_string() ? element.get<std::string>() : std::string();
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace elvast::memory
