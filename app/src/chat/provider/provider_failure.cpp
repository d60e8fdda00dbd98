/*
 * Sorts the text of a failed run into a kind by searching a lowercased copy for known words; the
 * first rule that matches decides. Most kinds show the first line of the original text as their
 * message, with a fixed sentence when that line is empty. The subtype counts only when no sign-in
 * or quota word was found.
 */
#include "chat/provider/provider_failure.h"

#include <algorithm>
#include <initializer_list>

#include "core/json.h"
#include "core/text.h"

namespace elvast {
namespace {

constexpr std::size_t kDetailChars = 300;

// Changes only A to Z, by adding 32 ('A' is 65, 'a' is 97), so the bytes of multi-byte characters
// pass unchanged.
std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return lowered;
}

// The first line of the trimmed output, at most 300 characters: the part of
// Claude Code's words worth showing as the message.
std::string detail_of(std::string_view output) {
  std::string trimmed = trim_unicode(output);
  std::string_view line = trimmed;
  if (const auto end = line.find('\n'); end != std::string_view::npos) {
    line = line.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return first_chars(line, kDetailChars);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::string or_default(std::string detail, std::string_view fallback) {
  return detail.empty() ? std::string(fallback) : std::move(detail);
}

}  // namespace

nlohmann::json provider_failure_to_json(const ProviderFailure& failure) {
  return Json{{"action", failure.action}, {"code", failure.code}, {"message", failure.message}};
}

ProviderFailure classify_claude_failure(std::string_view subtype, std::string_view output) {
  const std::string lowered = ascii_lowered(output);
  // Taken from the original output, not the lowered copy, so the message keeps its capitals.
  std::string detail = detail_of(output);

  // The search covers the whole output, so a word on a later line decides the kind although the
  // message shows only the first line.
  if (contains_any(lowered, {"not logged in", "please run /login", "invalid api key", "authentication", "401"}) ||
      (contains_any(lowered, {"oauth"}) && contains_any(lowered, {"expired"}))) {
    return {"claude-sign-in", or_default(std::move(detail), "Claude Code is not signed in on this computer."),
            "Open a terminal, run `claude`, and sign in with /login. Then resume the job."};
  }
  if (contains_any(lowered, {"credit balance", "usage limit", "rate limit", "quota", "429", "overloaded"})) {
    return {"claude-quota", or_default(std::move(detail), "Claude Code's usage limit was reached."),
            "Wait for the limit to reset (the job shows when), or raise the plan's limit. Then resume the job."};
  }
  // Comes after the quota words: a run with this subtype whose output names a usage limit is
  // reported as claude-quota.
  if (subtype == "error_max_turns") {
    return {"claude-max-turns", "The agent used its turn budget without finishing.",
            "Resume the job to let it continue, or narrow the request."};
  }
  // Needs both a mention of the model and a word for its absence; "the model said hello" falls
  // through to the last return.
  if (contains_any(lowered, {"model"}) && contains_any(lowered, {"not found", "unknown", "not available"})) {
    return {"claude-model", or_default(std::move(detail), "The chosen model is not available."),
            "Choose another model for the job."};
  }
  if (contains_any(lowered, {"enoent", "not recognized", "could not be started"})) {
    return {"claude-missing", "Claude Code was not found on this computer.",
            "Install Claude Code and sign it in, then resume the job."};
  }
  // The subtype becomes part of the code: "exit" gives "claude-exit", an empty one "claude-error".
  return {"claude-" + std::string(subtype.empty() ? "error" : subtype),
          or_default(std::move(detail), "Claude Code ended the turn with an error."),
          "Resume the job to try again, or stop it."};
}

}  // namespace elvast
