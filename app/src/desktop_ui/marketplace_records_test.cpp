/*
 * Pins the exact text of the marketplace records. Whole entries are compared as written JSON, so a
 * changed key order, a dropped null or a renamed state fails; action texts are checked in the
 * reading direction, with the wording of the refusal.
 */
#include "desktop_ui/marketplace_records.h"

#include <gtest/gtest.h>

#include "core/json_writer.h"

namespace elvast {
namespace {

TEST(MarketplaceRecords, EntryWithEveryKeyInDeclarationOrderAndNullsForWhatIsAbsent) {
  // The members not named here keep their defaults: no actions and four empty optionals.
  CatalogEntry bare{.id = "games", .name = "Games", .description = "Play in the room.", .kind = PackageKind::extension,
                    .state = PackageState::update_available};
  EXPECT_EQ(write_json(catalog_entry_record(bare)).value(),
            R"({"id":"games","name":"Games","description":"Play in the room.","kind":"extension","state":"updateAvailable",)"
            R"("actions":[],"destination":null,"version":null,"bytes":null,"reason":null})");

  CatalogEntry full = bare;
  full.kind = PackageKind::application;
  full.state = PackageState::installed;
  full.actions = {PackageAction::open, PackageAction::remove};
  full.destination = "app:games";
  full.version = "4.7";
  // 2 to the 40th is 1099511627776, too large for 32 bits; the one is widened before the shift
  // because an int could not hold the result.
  full.bytes = std::uint64_t{1} << 40;
  full.reason = "Installed from the update site.";
  EXPECT_EQ(write_json(catalog_entry_record(full)).value(),
            R"({"id":"games","name":"Games","description":"Play in the room.","kind":"application","state":"installed",)"
            R"("actions":["open","remove"],"destination":"app:games","version":"4.7","bytes":1099511627776,)"
            R"("reason":"Installed from the update site."})");
}

// Covers the texts that the two records above do not show.
TEST(MarketplaceRecords, KindAndStateTexts) {
  EXPECT_EQ(package_kind_text(PackageKind::core), "core");
  EXPECT_EQ(package_state_text(PackageState::included), "included");
  EXPECT_EQ(package_state_text(PackageState::available), "available");
  EXPECT_EQ(package_state_text(PackageState::unavailable), "unavailable");
  EXPECT_EQ(package_state_text(PackageState::installing), "installing");
}

TEST(MarketplaceRecords, ActionsAreReadExactly) {
  EXPECT_EQ(read_package_action("update"), PackageAction::update);
  // A capital letter, an unknown word, an empty text and a trailing space are each refused:
  // nothing is trimmed or folded before comparing.
  for (std::string_view text : {"Open", "delete", "", "remove "}) {
    auto refused = read_package_action(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(),
              "unknown variant `" + std::string(text) + "`, expected one of `open`, `install`, `update`, `remove`");
  }
}

}  // namespace
}  // namespace elvast
