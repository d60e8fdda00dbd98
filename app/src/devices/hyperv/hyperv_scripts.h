#pragma once
// The PowerShell texts the Hyper-V runtime runs: the prelude every machine
// script starts with, the five machine scripts and the image preparation.
// Every value reaches them through environment variables, and the scripts
// check those again before any Hyper-V cmdlet sees them.
#include <optional>
#include <string>
#include <string_view>

namespace elvast::devices {

std::string_view machine_script_prelude();
// "state", "stop", "start", "create" or "remove"; none for any other word.
std::optional<std::string_view> machine_script(std::string_view operation);
std::string_view prepare_image_script();

}  // namespace elvast::devices
