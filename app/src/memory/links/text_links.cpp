/*
 * Finds mentions and references in a text with two independent passes that fill one TextLinks.
 * Repeats are dropped while scanning and the lists are cut to their limit at the end, so the limit
 * counts distinct entries.
 */
#include "memory/links/text_links.h"

#include <algorithm>

#include "core/text.h"
#include "core/uuid.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxLinkContentChars = 300;
constexpr std::size_t kUuidLength = 36;

void add_once(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

bool is_link_content(std::string_view content) {
  return !content.empty() && content.find_first_of("[]\n") == std::string_view::npos &&
         char_count(content) <= kMaxLinkContentChars;
}

void scan_brackets(std::string_view text, TextLinks& links) {
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("[[", at);
    if (open == std::string_view::npos) return;
    const std::size_t close = text.find("]]", open + 2);
    // With no closing pair left, no later opening can be closed either.
    if (close == std::string_view::npos) return;
    const std::string_view content = text.substr(open + 2, close - open - 2);
    if (!is_link_content(content)) {
      // Steps past the opening only, so a link nested in the rejected stretch is still found: [[x
      // [[Inner]] yields Inner.
      at = open + 2;
      continue;
    }
    // Without a bar, find gives npos and substr keeps the whole content.
    std::string target = trim_unicode(content.substr(0, content.find('|')));
    if (!target.empty()) {
      auto& list = is_uuid_text(target) ? links.mention_ids : links.mention_titles;
      add_once(list, std::move(target));
    }
    at = close + 2;
  }
}

void scan_parentheses(std::string_view text, TextLinks& links) {
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("((", at);
    if (open == std::string_view::npos) return;
    const std::string_view id = text.substr(open + 2, kUuidLength);
    // The id check must come first: on a short tail, the second substr could start past the end
    // and throw.
    if (is_uuid_text(id) && text.substr(open + 2 + kUuidLength, 2) == "))") {
      add_once(links.reference_ids, std::string(id));
      at = open + 2 + kUuidLength + 2;
    } else {
      at = open + 2;
    }
  }
}

}  // namespace

TextLinks parse_text_links(std::string_view text) {
  TextLinks links;
  scan_brackets(text, links);
  scan_parentheses(text, links);
  for (auto* list : {&links.mention_ids, &links.mention_titles, &links.reference_ids}) {
    if (list->size() > kMaxTextLinksPerKind) list->resize(kMaxTextLinksPerKind);
  }
  return links;
}

}  // namespace elvast::memory
