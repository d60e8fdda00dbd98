/*
 * Checks the catalogue fields written to an entry: state, actions in the order given, and
 * destination, with the existing id kept.
 */
#include "core/package_action.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(PackageAction, CatalogueEntryFields) {
  Json entry = {{"id", "notes"}};
  set_catalogue_entry_fields(entry,
                             "installed",
                             {PackageAction::open, PackageAction::install, PackageAction::update, PackageAction::remove},
                             std::nullopt);
  EXPECT_EQ(entry.dump(),
            R"({"actions":["open","install","update","remove"],"destination":null,"id":"notes","state":"installed"})");
  // Reusing the entry shows that old actions are replaced, not added to, and null gives way to
  // text.
  set_catalogue_entry_fields(entry, "available", {}, "https://example.test/");
  EXPECT_EQ(entry["actions"], Json::array());
  EXPECT_EQ(entry["destination"], "https://example.test/");
}

}  // namespace
}  // namespace elvast
