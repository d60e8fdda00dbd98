/*
 * Builds one context from the real embedded files and compares it with literal values. The
 * expectations are those of the beta edition and must change together with the constants they
 * mirror.
 */
#include "config/build_context.h"

#include <gtest/gtest.h>

#include "config/shell_files.h"

namespace elvast {
namespace {

TEST(BuildContextTest, AssemblesTheBuiltInConfiguration) {
  auto context = build_context(shell_file_table());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config->product_name, "Elvast Beta");
  EXPECT_EQ(context->config->version, "0.4.1");
  EXPECT_EQ(edition_of(context->config->identifier), "beta");
  EXPECT_EQ(window_title(*context), "Elvast Beta");
  EXPECT_EQ(context->package.name, "Elvast Beta");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 4, 1, "", ""}));
  EXPECT_EQ(context->package.package_name, "elvast-windows");
  EXPECT_EQ(context->shell_files, &shell_file_table());
  // The policy is joined from two literals; its length catches a lost piece without repeating the
  // text.
  EXPECT_EQ(context->config->security_policy.size(), 116u);

  const Json& updater = context->plugin_settings.at("updater");
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_TRUE(updater.at("signedVersionRequired").get<bool>());
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
  EXPECT_FALSE(updater.contains("endpoints"));  // the program supplies the feed

  ASSERT_TRUE(context->default_window_icon.has_value());
  // These eight bytes are the PNG signature, so data still compressed would fail here.
  EXPECT_EQ(context->default_window_icon->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The 30 program commands plus the four framework commands.
  EXPECT_EQ(context->permissions.allowed.size(), 34u);
}

}  // namespace
}  // namespace elvast
