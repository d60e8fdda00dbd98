#pragma once
// For tests only: a ChatGPT connection in a temporary data folder, sealed
// under a key of its own, with services and clocks the test chooses.
#include <atomic>
#include <memory>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "core/temp_folder.h"

namespace elvast::chatgpt::testing {

struct TestConnection {
  TempFolder data;
  std::shared_ptr<std::atomic<std::uint64_t>> unix_time = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);

  // A context sealing under <data>/seal.key; the Unix time is the test's
  // own when `own_time` is set, else the system's.
  std::shared_ptr<ChatgptContext> context(ChatgptServices services = {}, Clock* clock = &system_clock(),
                                          bool own_time = true) const {
    auto sealer = Sealer::open(data / "seal.key");
    auto made = std::make_shared<ChatgptContext>(ChatgptContext{std::move(services), *sealer, clock, unix_now_seconds});
    if (own_time) made->unix_now = [time = unix_time] { return time->load(); };
    return made;
  }

  ChatgptSessions load(ChatgptServices services = {}, Clock* clock = &system_clock(), bool own_time = true) const {
    auto sessions = load_chatgpt_sessions(data.path(), context(std::move(services), clock, own_time));
    return sessions.value();
  }
};

}  // namespace elvast::chatgpt::testing
