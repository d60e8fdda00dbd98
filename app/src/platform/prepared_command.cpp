/*
 * Checks a prepared command and turns it into the null-ended pointer arrays that exec takes.
 * command_fault is the check to make first, since ExecTexts converts the texts without examining
 * them.
 */
#include "platform/prepared_command.h"

#include <algorithm>
#include <set>

namespace elvast {
namespace {

// exec reads each text up to its first NUL, so one inside would silently cut the text short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// "name=value" texts with the last entry of each name, in first-seen order.
std::vector<std::string> environment_texts(const PreparedCommand& command) {
  std::vector<std::string> texts;
  std::set<std::string_view> seen;
  // Walking backwards meets the last entry of a name first, and `seen` drops the earlier ones.
  // A=1, B=2, A=3 collects A=3, B=2 and, turned round again, gives B=2, A=3.
  for (auto entry = command.environment.rbegin(); entry != command.environment.rend(); ++entry) {
    if (seen.insert(entry->first).second) texts.push_back(entry->first + '=' + entry->second);
  }
  std::reverse(texts.begin(), texts.end());
  return texts;
}

// The pointers lead into the strings themselves, so `texts` must not be changed or moved
// afterwards.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> argument_texts(const PreparedCommand& command) {
  std::vector<std::string> texts{command.program.string()};
  texts.insert(texts.end(), command.arguments.begin(), command.arguments.end());
  return texts;
}

}  // namespace

void PreparedCommand::set_environment(std::string_view name, std::string_view value) {
  std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
  environment.emplace_back(name, value);
}

std::string_view command_fault(const PreparedCommand& command) {
  if (command.program.empty()) return "no program was given";
  if (has_nul(command.program.native()) || has_nul(command.working_folder.native())) {
    return "a path contains a NUL character";
  }
  for (const auto& argument : command.arguments) {
    if (has_nul(argument)) return "an argument contains a NUL character";
  }
  for (const auto& [name, value] : command.environment) {
    // The child splits at the first '=', so a name "A=B" with value "C" would arrive as A with
    // value "B=C".
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return "an environment variable cannot be passed";
    }
  }
  std::set<int> targets;
  for (const auto& [target, fd] : command.passed_descriptors) {
    // Numbers 0 to 2 belong to the standard streams, and two descriptors cannot share one target
    // number.
    if (target < 3 || !fd.valid() || !targets.insert(target).second) return "a passed descriptor is not usable";
  }
  return {};
}

// Members are initialized in the order the class declares them, so both text lists must stay
// declared before the pointer lists built from them.
ExecTexts::ExecTexts(const PreparedCommand& command)
    : arguments_(argument_texts(command)),
      environment_(environment_texts(command)),
      argv_(pointers_to(arguments_)),
      envp_(pointers_to(environment_)) {}

}  // namespace elvast
