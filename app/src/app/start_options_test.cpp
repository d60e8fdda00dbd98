/*
 * Checks the flag walk, the restart arguments and the runner lookup on argument lists held in
 * memory. The walk is a table of lists with the whole record each should give. The restart test
 * goes full circle: it reads options, turns them into arguments and reads those again.
 */
#include "app/start_options.h"

#include <vector>

#include <gtest/gtest.h>

namespace elvast {
namespace {

// Lets a case pass a braced list, which becomes a vector and then the span that read_start_options
// takes. The vector lives until the call returns, and the result owns its strings.
StartOptions read(std::vector<std::string_view> arguments) { return read_start_options(arguments); }

// The bytes 0xFF and 0xFE never occur in valid UTF-8.
const std::string_view kNotUtf8 = "\xff\xfe";

struct FlagCase {
  const char* what;
  std::vector<std::string_view> arguments;
  StartOptions expected;
};

TEST(StartOptions, FlagWalk) {
  const std::vector<FlagCase> cases = {
      {"nothing", {}, {}},
      {"every flag",
       {"--open", "app:memory", "--fixture", "/f", "--automation", "about", "--report", "/r.json", "--screenshot",
        "/s.png", "--account", "acc", "--games"},
       {.open_target = "app:memory",
        .test_folder = "/f",
        .automation_action = "about",
        .report_file = "/r.json",
        .screenshot_file = "/s.png",
        .account_id = "acc",
        .open_games = true}},
      {"a value is consumed even when it looks like a flag", {"--open", "--games"}, {.open_target = "--games"}},
      {"games target sets open_games", {"--open", "games"}, {.open_target = "games", .open_games = true}},
      {"game:room target sets open_games", {"--open", "game:room"}, {.open_target = "game:room", .open_games = true}},
      {"an app target does not", {"--open", "app:chat"}, {.open_target = "app:chat"}},
      {"the Games check runs on the final value", {"--open", "games", "--open"}, {}},
      {"a later flag wins", {"--account", "a", "--account", "b"}, {.account_id = "b"}},
      {"a value flag at the end leaves its field absent", {"--report"}, {}},
      {"--games spelled otherwise changes nothing", {"--Games", "-games", "--games=true", "--GAMES"}, {}},
      {"no equals form", {"--open=games", "--fixture=/f"}, {}},
      {"unknown arguments and --runner are skipped", {"stray", "--runner", "--verbose"}, {}},
      {"a flag that is not UTF-8 is skipped", {kNotUtf8, "--games"}, {.open_games = true}},
      {"a path value is kept whatever its bytes", {"--fixture", kNotUtf8}, {.test_folder = std::string(kNotUtf8)}},
      {"a text value that is not UTF-8 is absent but consumed", {"--account", kNotUtf8, "--games"},
       {.open_games = true}},
      {"a later invalid value clears an earlier one", {"--open", "games", "--open", kNotUtf8}, {}},
  };
  for (const auto& c : cases) {
    // The comparison covers the whole record, so a case also fails when a field it does not name
    // was set.
    EXPECT_EQ(read(c.arguments), c.expected) << c.what;
  }
}

TEST(StartOptions, RestartKeepsTheWindowedFlagsOnly) {
  // Mixes the flags of an automation run with the two that a restart must carry over.
  const auto options = read({"--automation", "app-update-install", "--fixture", "/f", "--report", "/r.json", "--account",
                             "a", "--screenshot", "/s.png", "--open", "games"});
  const auto arguments = windowed_arguments(options);
  // `--games` appears although it was not given: reading `--open games` set open_games. The order
  // is that of windowed_arguments, not of the input.
  EXPECT_EQ(arguments, (std::vector<std::string>{"--fixture", "/f", "--open", "games", "--games"}));
  // The views point into `arguments`, which therefore has to outlive this call.
  EXPECT_EQ(read(std::vector<std::string_view>(arguments.begin(), arguments.end())),
            (StartOptions{.open_target = "games", .test_folder = "/f", .open_games = true}));
  EXPECT_TRUE(windowed_arguments({}).empty());
}

TEST(StartOptions, RunnerArgument) {
  using Arguments = std::vector<std::string_view>;
  EXPECT_EQ(find_runner_argument(Arguments{"--runner", "/data/delivery"}), "/data/delivery");
  // The lookup knows no other flags, so it returns what follows `--runner` even when that is a
  // flag name.
  EXPECT_EQ(find_runner_argument(Arguments{"--open", "games", "--runner", "--games"}), "--games");
  EXPECT_EQ(find_runner_argument(Arguments{"--runner", "first", "--runner", "second"}), "first");
  // As the last argument, `--runner` has nothing after it to return.
  EXPECT_EQ(find_runner_argument(Arguments{"--games", "--runner"}), std::nullopt);
  EXPECT_EQ(find_runner_argument(Arguments{"--Runner", "x"}), std::nullopt);
  EXPECT_EQ(find_runner_argument(Arguments{}), std::nullopt);
}

}  // namespace
}  // namespace elvast
