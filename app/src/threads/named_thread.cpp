/*
 * Starts threads by two routes, the standard thread types and, where the stack size must be
 * chosen, pthreads directly. Both name the new thread from inside it and then run the body under a
 * guard that catches what escapes. A thread that cannot be created comes back as an error text,
 * not as an exception.
 */
#include "threads/named_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace elvast {
namespace {

void name_this_thread(const std::optional<std::string>& name) {
  // The name is cut first because the system refuses one that is too long instead of shortening
  // it.
  if (name) pthread_setname_np(pthread_self(), os_thread_name(*name).c_str());
}

struct Job {
  std::optional<std::string> name;
  std::function<void()> body;
};

void* run_job(void* argument) {
  // The new thread owns the job from here, so it is freed however the body ends.
  std::unique_ptr<Job> job(static_cast<Job*>(argument));
  name_this_thread(job->name);
  run_guarded(job->name, job->body);
  return nullptr;
}

}  // namespace

// A body's escaping exception ends its thread's work, never the process with
// every other thread's: it is told on the error output under the thread's
// full name. Bodies that own a work item end it themselves first.
void run_guarded(const std::optional<std::string>& name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "thread %s stopped on an unexpected error: %s\n", name.value_or("(unnamed)").c_str(),
                 failure.what());
  } catch (...) {
    std::fprintf(stderr, "thread %s stopped on an unexpected error\n", name.value_or("(unnamed)").c_str());
  }
}

void rename_this_thread(std::string_view name) { name_this_thread(std::string(name)); }

std::string job_thread_name(std::string_view job_id) { return fmt::format("job-{}", job_id); }
std::string release_thread_name(unsigned port) { return fmt::format("release-{}", port); }

std::string os_thread_name(std::string_view name) {
  // Linux allows 16 bytes for a thread name, one of them the terminating null.
  constexpr std::size_t kLimit = 15;
  if (name.size() <= kLimit) return std::string(name);
  // `end` is the index of the first byte dropped. If that byte continues a character, `end` moves
  // back to the character's lead byte: with a two-byte character at indexes 14 and 15, it goes
  // from 15 to 14 and 14 bytes are kept.
  std::size_t end = kLimit;
  // Back off continuation bytes so a multi-byte character is never split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

std::expected<void, std::string> start_detached_thread(std::optional<std::string> name, std::function<void()> body) {
  // Nobody joins this thread, so whatever the body refers to must outlive it by other means.
  auto thread = start_joinable_thread(std::move(name), std::move(body));
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

std::expected<std::thread, std::string> start_joinable_thread(std::optional<std::string> name,
                                                              std::function<void()> body) {
  try {
    // Name and body move into the thread's own callable, so neither depends on the starter's
    // variables.
    return std::thread([name = std::move(name), body = std::move(body)] {
      name_this_thread(name);
      run_guarded(name, body);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::jthread, std::string> start_stoppable_thread(std::optional<std::string> name,
                                                                std::function<void(std::stop_token)> body) {
  try {
    // The callable accepts a stop token, so jthread passes in the one its own destructor triggers.
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
      name_this_thread(name);
      run_guarded(name, [&] { body(std::move(stop)); });
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failure = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // The job belongs to this function until pthread_create succeeds, so the failure path deletes it
  // and the success path must not.
  auto* job = new Job{std::nullopt, body};
  // A refused stack size skips the creation and is reported through the same path.
  if (failure == 0) failure = pthread_create(&thread, &attributes, &run_job, job);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    delete job;
    return std::unexpected(std::string(std::strerror(failure)));
  }
  // Waiting here lets the body use the caller's local variables by reference.
  pthread_join(thread, nullptr);
  return {};
}

std::string current_thread_name() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace elvast
