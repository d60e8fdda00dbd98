/*
 * Splits an agent's reply into the text to show and, if its last fenced work block holds a valid
 * request, a proposal. The block is cut out before its JSON is looked at, so a bad block
 * disappears from the text and simply yields no proposal. The small helpers clean the members, and
 * any that is unusable becomes an empty string, which parse_work_block then judges.
 */
#include "chat/runner/work_block.h"

#include "core/text.h"

namespace elvast::chat {
namespace {

constexpr std::string_view kOpening = "```elvast-work";
constexpr std::string_view kFence = "```";

// Covers both control ranges and DEL. Newline (0x0a) and tab (0x09) count as controls too.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Control characters out; a text that is not valid UTF-8 is kept as is.
std::string without_controls(std::string_view text) {
  std::string kept;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // Keeps a character cut off at the end of the text from being read past the end.
    length = std::min(length, text.size() - i);
    char32_t c = lead;
    // Only one- and two-byte characters can be controls, so only these are decoded. The bytes c2
    // 85 give (2 << 6) | 5 = 0x85, which is dropped. For longer characters c stays the lead byte,
    // at least 0xe0, and so passes.
    if (length == 2) c = ((lead & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
    if (!is_control(c)) kept.append(text.substr(i, length));
    i += length;
  }
  return kept;
}

std::string text_member(const Json& body, std::string_view key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

// Trimmed again once the controls are gone, so a name of controls and spaces
// is empty.
std::string cleaned(std::string_view text, std::size_t limit) {
  return first_chars(trim_unicode(without_controls(trim_unicode(text))), limit);
}

}  // namespace

ParsedReply parse_work_block(std::string_view reply) {
  const auto opening = reply.rfind(kOpening);
  if (opening == std::string_view::npos) return {trim_unicode(reply), std::nullopt};
  const auto body_start = opening + kOpening.size();
  // The first fence after the opening closes the block, so three backticks inside the JSON end it
  // early and the rest lands in the text.
  const auto closing = reply.find(kFence, body_start);
  if (closing == std::string_view::npos) return {trim_unicode(reply), std::nullopt};
  const std::string body = trim_unicode(reply.substr(body_start, closing - body_start));
  const std::string before(reply.substr(0, opening));
  const std::string after = trim_unicode(reply.substr(closing + kFence.size()));
  ParsedReply parsed{trim_unicode(before + "\n" + after), std::nullopt};

  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return parsed;
  const auto kind = value.contains("kind") && value["kind"].is_string() ? value["kind"].get<std::string>() : "";
  const std::string name = cleaned(text_member(value, "name"), 80);
  // Only trimmed, not cleaned, so a request may keep its line breaks.
  const std::string request = first_chars(trim_unicode(text_member(value, "request")), 6000);
  const std::string project = cleaned(text_member(value, "project"), 64);
  if ((kind != "create" && kind != "change") || name.empty() || request.empty()) return parsed;
  Json proposal = {{"kind", kind}, {"name", name}, {"request", request}};
  if (!project.empty()) proposal["project"] = project;
  if (parsed.text.empty()) parsed.text = "I am starting on that now.";
  parsed.proposal = std::move(proposal);
  return parsed;
}

}  // namespace elvast::chat
