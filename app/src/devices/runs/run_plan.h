#pragma once
// What the worker of one run is handed: how the work is carried out, by
// kind of execution target.
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "devices/host/direct_run.h"

namespace elvast::devices {

class SandboxChannel;
class RemoteShell;

struct DirectPlan {
  DirectRunSpec spec;
};

struct SandboxPlan {
  std::string command;
  std::chrono::milliseconds time_limit{0};
  std::shared_ptr<SandboxChannel> channel;
};

struct RemotePlan {
  std::string command;
  std::chrono::milliseconds time_limit{0};
  std::shared_ptr<RemoteShell> target;
};

using RunPlan = std::variant<DirectPlan, SandboxPlan, RemotePlan>;

}  // namespace elvast::devices
