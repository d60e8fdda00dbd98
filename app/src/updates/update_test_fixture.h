#pragma once
// For tests: an update manager pointed at an in-process update feed that
// trusts the feed's certificate and its signing key, recording every status
// it sends.
#include <mutex>
#include <vector>

#include "threads/clock.h"
#include "update_feed_server.h"
#include "updates/update_manager.h"

namespace elvast::testing {

class FeedFixture {
 public:
  explicit FeedFixture(fakes::FeedScript script = {}, std::string current = "0.4.1")
      : server(std::move(script)),
        manager(create_update_manager(
            UpdateFeedConfig{parse_url(server.feed_address()), server.certificate_pem()}, "beta", std::move(current),
            UpdaterSettings{server.public_key_base64(), true})) {
    manager.set_unix_seconds([] { return 1'700'000'000; });
    manager.set_listener([this](const UpdateStatus& status) {
      std::lock_guard lock(mutex_);
      sent_.push_back(status);
    });
  }

  std::vector<UpdateStatus> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<UpdatePhase> phases() const {
    std::vector<UpdatePhase> out;
    for (const auto& status : sent()) out.push_back(status.phase);
    return out;
  }
  void forget_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

  fakes::UpdateFeedServer server;
  UpdateManager manager;

 private:
  mutable std::mutex mutex_;
  std::vector<UpdateStatus> sent_;
};

}  // namespace elvast::testing
