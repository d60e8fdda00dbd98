#pragma once
// The threads of one release preview server take turns at its listener. One
// of them accepts, named "release-<port>", and serves the connection itself.
// An answer at hand (a kept release file for a request already received)
// goes out at once, with no other thread to wake on its way, and the thread
// goes back to the listener. Before the connection first waits (for its
// peer or for a store), the thread passes the listener to an idle thread (or
// a new one) and serves on as "release-request", so no connection waits for
// another's answer. A thread done with its
// connection waits a while for its next turn at the listener, then ends.
// At most 32 connections are served at once. A connection that arrives at
// that cap takes the slot of the oldest connection still sending its
// request, head or body (so peers that trickle their requests cannot lock
// the others out); when every connection has sent its whole request, the
// newcomer is closed unanswered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/loopback_listener.h"

namespace elvast::delivery {

class ReleaseServerThreads : public std::enable_shared_from_this<ReleaseServerThreads> {
 public:
  // What serving a connection tells the threads as it goes.
  struct Steps {
    std::function<void()> before_waiting;  // it is about to wait for the first time
    std::function<void()> request_received;  // its whole request is read
  };
  // Answers one connection.
  using Serve = std::function<void(LoopbackConnection&, const Steps&)>;

  // Starts the first thread at the listener; `serve` answers one connection.
  static std::expected<std::shared_ptr<ReleaseServerThreads>, std::string> start(LoopbackListener listener,
                                                                                 Serve serve);
  // Sets the stop flag and waits until the listener is closed, within 20 ms
  // of an idle server; connections being served finish on their own.
  void stop();

 private:
  ReleaseServerThreads(LoopbackListener listener, Serve serve);
  void take_turns(bool at_listener);
  bool wait_for_turn();
  std::optional<LoopbackConnection> accept_next();
  bool pass_the_listener();
  // A connection still sending its request, oldest first; only the thread
  // at the listener adds one, and its owner takes it out before closing it.
  struct Receiving {
    std::uint64_t number;
    const LoopbackConnection* connection;
  };
  std::uint64_t note_receiving(const LoopbackConnection& connection);
  void request_done(std::uint64_t number);
  bool interrupt_oldest_receiving();

  LoopbackListener listener_;  // used by the thread at the listener alone
  const Serve serve_;
  const std::uint16_t port_;
  std::atomic<bool> stopping_ = false;
  std::atomic<unsigned> connections_ = 0;
  std::mutex mutex_;
  std::condition_variable turn_;    // idle threads wait here
  std::condition_variable closing_; // the stopper waits here
  std::size_t idle_ = 0;        // threads waiting for a turn
  bool turn_offered_ = false;   // the listener waits for an idle thread
  bool closed_ = false;         // the listener is closed: no more turns
  std::mutex receiving_mutex_;
  std::list<Receiving> receiving_;
  std::uint64_t next_number_ = 0;
};

}  // namespace elvast::delivery
