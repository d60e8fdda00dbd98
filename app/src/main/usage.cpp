/*
 * Builds the --help text from a fixed template with one optional line, the windowed program's data
 * folder, placed under the --runner entry.
 */
#include "main/usage.h"

#include <fmt/format.h>

namespace elvast {

std::string usage_text(const std::optional<std::filesystem::path>& data_folder) {
  // The 28 spaces line the note up with the descriptions. It brings its own line end, and the
  // template has another after the placeholder, so a blank line precedes the options with or
  // without a folder.
  const std::string whose =
      data_folder ? fmt::format("                            (the windowed program's is {})\n", data_folder->string())
                  : std::string();
  return fmt::format(R"(Usage:
  elvast [options]          start the windowed program
  elvast --runner <folder>  run as the background runner over the data folder
                            <folder>; the windowed program starts it itself
{}
Options of the windowed program:
  --open <target>       open a launch target: "games", "game:room" or "app:<id>"
  --games               open the main window on the Games page
  --fixture <folder>    test mode: the folder that holds fixture.json
  --automation <action> test mode only: run one automation action instead of
                        opening windows, then exit with its code
  --report <file>       where the automation run writes its JSON outcome
  --account <id>        the account the Games actions of an automation run use
  --screenshot <file>   where the games player of an automation run saves a screenshot
  --help                print this text
)",
                     whose);
}

}  // namespace elvast
