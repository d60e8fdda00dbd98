// The built-in update address against a feed laid out as the maker's site,
// where each system has a channel of its own.
#include <gtest/gtest.h>

#include "app/hosted_services.h"
#include "update_feed_server.h"
#include "updates/update_check.h"
#include "updates/update_feed.h"

namespace elvast {
namespace {

TEST(HostedUpdateFeed, TheBuiltInAddressAsksThisSystemsChannel) {
  fakes::UpdateFeedServer server;
  const auto builtin = update_feed_config(kDefaultUpdateFeed);
  ASSERT_TRUE(builtin && builtin->feed) << (builtin ? "no feed" : builtin.error());
  const std::string at_the_fake = server.origin() + std::string(builtin->feed->pathname());
  const auto manager = create_update_manager(UpdateFeedConfig{parse_url(at_the_fake), server.certificate_pem()},
                                             "beta", "0.4.1", UpdaterSettings{server.public_key_base64(), true});
  auto found = check_for_update(manager);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found) << at_the_fake;
  EXPECT_EQ((*found)->version, "0.4.2");
  EXPECT_EQ((*found)->download_url, server.origin() + "/files/elvast-update");
  EXPECT_EQ(manager.snapshot().phase, UpdatePhase::available);
}

}  // namespace
}  // namespace elvast
