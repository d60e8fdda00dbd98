#include "devices/host/direct_command.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/text.h"
#include "devices/host/direct_programs.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kGiveOneCommand = "Give one command: a program followed by its arguments.";
constexpr std::string_view kNoOperators =
    "Direct commands are one program with its arguments; pipes and redirects need a granted shell.";

// Words that a shell would read as an operator. A program started directly
// would get them as plain arguments, which is never what the person meant.
constexpr std::array<std::string_view, 10> kShellOperators{"&", ";", "<", ">", "|", "||", "&&", ">>", "2>", "2>&1"};

// The code point at the start of `text` and its length in bytes; an
// ill-formed byte counts as one character of its own.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > text.size() || !is_valid_utf8(text.substr(0, length))) return {lead, 1};
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {code, length};
}

bool is_white_space(std::string_view character) { return trim_unicode(character).empty(); }

std::expected<std::vector<std::string>, ApiError> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  char quote = 0;
  while (!text.empty()) {
    const auto length = next_code_point(text).second;
    const std::string_view character = text.substr(0, length);
    text.remove_prefix(length);
    if (quote != 0) {
      if (character.size() == 1 && character[0] == quote) {
        quote = 0;
      } else {
        word += character;
      }
    } else if (is_white_space(character)) {
      if (started) words.push_back(std::move(word));
      word.clear();
      started = false;
    } else if (character == "\"" || character == "'") {
      quote = character[0];
      started = true;
    } else {
      word += character;
      started = true;
    }
  }
  if (quote != 0) return std::unexpected(api_error(400, "A quote in the command is not closed."));
  if (started) words.push_back(std::move(word));
  return words;
}

// The program key of the first word: lower-cased, with a trailing ".exe"
// gone, and an executable that stands for a key here (`sh`) taken as that key.
std::string program_key_of(std::string_view word) {
  std::string key = ascii_lower(word);
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  if (const std::string_view named = direct_program_key_named(key); !named.empty()) return std::string(named);
  return key;
}

// The text after the first white-space character, trimmed: what a full
// shell is asked to run.
std::string shell_command_of(std::string_view trimmed) {
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const auto length = next_code_point(rest).second;
    const bool space = is_white_space(rest.substr(0, length));
    rest.remove_prefix(length);
    if (space) return trim_unicode(rest);
  }
  return {};
}

// How this system's shells take one command text. The command interpreter
// key stands for the system shell here, which reads its command after -c.
std::vector<std::string> full_shell_arguments(std::string_view key, std::string shell_command) {
  if (key == "cmd") return {"-c", std::move(shell_command)};
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(shell_command)};
}

bool is_full_shell(std::string_view key) { return key == "cmd" || key == "powershell"; }

}  // namespace

std::expected<DirectCommand, ApiError> parse_direct_command(std::string_view command) {
  const std::string trimmed = trim_unicode(command);
  if (trimmed.empty() || trimmed.size() > kTaskTextLimit) return std::unexpected(api_error(400, kGiveOneCommand));
  auto words = split_words(trimmed);
  if (!words) return std::unexpected(words.error());
  // A text of only quotes and spaces still has its empty first word.
  const std::string key = words->empty() ? std::string() : program_key_of(words->front());
  if (!direct_program_key(key)) {
    return std::unexpected(api_error(
        403, fmt::format("\u201c{}\u201d is not a program Devices can run directly. Choose one of the programs the "
                         "grant allows.",
                         key)));
  }
  if (is_full_shell(key)) {
    std::string shell_command = shell_command_of(trimmed);
    if (shell_command.empty()) return std::unexpected(api_error(400, "Give the shell a command to run."));
    return DirectCommand{key, full_shell_arguments(key, std::move(shell_command))};
  }
  std::vector<std::string> arguments(words->begin() + 1, words->end());
  for (const auto& argument : arguments) {
    const bool is_operator = std::find(kShellOperators.begin(), kShellOperators.end(), argument) != kShellOperators.end();
    if (is_operator || has_control_character(argument)) return std::unexpected(api_error(400, kNoOperators));
  }
  return DirectCommand{key, std::move(arguments)};
}

std::expected<std::vector<std::string>, ApiError> agent_task_arguments(std::string_view prompt) {
  std::string trimmed = trim_unicode(prompt);
  if (trimmed.empty() || trimmed.size() > kTaskTextLimit) {
    return std::unexpected(api_error(400, "Say what the agent should do in the folder."));
  }
  return std::vector<std::string>{"-p",        std::move(trimmed), "--output-format", "text", "--permission-mode",
                                  "acceptEdits", "--disallowedTools", "Bash"};
}

}  // namespace elvast::devices
