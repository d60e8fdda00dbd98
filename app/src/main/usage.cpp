#include "main/usage.h"

namespace elvast {

std::string_view usage_text() {
  return R"(Usage:
  elvast [options]          start the windowed program
  elvast --runner <folder>  run as the background runner over a delivery folder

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
)";
}

}  // namespace elvast
