#include "platform/prepared_command.h"

#include <algorithm>

namespace elvast {

void PreparedCommand::set_environment(std::string_view name, std::string_view value) {
  std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
  environment.emplace_back(name, value);
}

}  // namespace elvast
