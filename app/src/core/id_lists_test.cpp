/*
 * Checks that both list readers keep the order of their input and give back a single error, not a
 * partial list, when one item fails.
 */
#include "core/id_lists.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(ValuesOfIds, SkipsMissingIdsAndFailsWholeOnALookupError) {
  auto lookup = [](const std::string& id) -> std::expected<std::optional<std::string>, ApiError> {
    // Success without a value: the id is skipped, while the error below ends the walk.
    if (id == "deleted") return std::nullopt;
    if (id == "unreadable") return std::unexpected(api_error(500, "damaged"));
    return "agent " + id;
  };
  EXPECT_EQ(values_of_ids({"a", "deleted", "b"}, lookup).value(), (std::vector<std::string>{"agent a", "agent b"}));
  EXPECT_EQ(values_of_ids({}, lookup).value(), std::vector<std::string>{});
  EXPECT_EQ(values_of_ids({"a", "unreadable", "b"}, lookup).error(), api_error(500, "damaged"));
}

TEST(ReadProgramKeys, LowerCasesStringsAndRefusesOtherItems) {
  EXPECT_EQ(read_program_keys(Json::array({"Git", "NODE", "python3"}).get<Json::array_t>()).value(),
            (std::vector<std::string>{"git", "node", "python3"}));
  // The valid "git" before the number is dropped with the rest.
  EXPECT_EQ(read_program_keys(Json::array({"git", 1}).get<Json::array_t>()).error(),
            api_error(400, "Programs are named by their key."));
}

}  // namespace
}  // namespace elvast
