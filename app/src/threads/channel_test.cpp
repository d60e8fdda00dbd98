/*
 * Drives a channel through the ways its two ends meet: two senders queueing, a receiver blocked
 * while another thread sends, and either end destroyed first. An end is dropped by moving it into
 * a shorter-lived variable, because a moved-from handle no longer holds the shared state.
 */
#include "threads/channel.h"

#include <thread>

#include <gtest/gtest.h>

namespace elvast {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ItemsArriveInOrderFromEverySender) {
  auto [sender, receiver] = make_channel<int>();
  Sender<int> second = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(second.send(2));
  EXPECT_EQ(receiver.receive_for(0ms), 1);
  EXPECT_EQ(receiver.receive_for(0ms), 2);
  EXPECT_EQ(receiver.receive_for(1ms), std::nullopt);
}

TEST(Channel, ReceiverWakesForAnItemFromAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  std::thread writer([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    sender.send(7);
  });
  EXPECT_EQ(receiver.receive_for(10s), 7);
  writer.join();
}

TEST(Channel, ReceiverStopsWaitingOnceEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  {
    Sender<int> last = std::move(sender);
    last.send(5);
  }
  auto start = std::chrono::steady_clock::now();
  // No sender is left, but 5 is still queued, so the channel does not count as closed until it is
  // taken.
  EXPECT_FALSE(receiver.is_closed());
  EXPECT_EQ(receiver.receive_for(10s), 5);
  EXPECT_TRUE(receiver.is_closed());
  EXPECT_EQ(receiver.receive_for(10s), std::nullopt);
  // Fails if the second receive waited out its ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  { Receiver<int> gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace elvast
