#pragma once
// The sandbox runtime of this system: every sandbox is a bubblewrap process
// tree in its own user, process, mount, IPC, host-name and network
// namespaces, over a read-only view of this computer's system folders, with
// a private writable layer of a fixed size (its home, kept in the sandbox's
// own folder between runs, and its temporary folder) and the guest agent
// inside, reached through a local socket in that folder. It shares this
// computer's kernel and says so.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/runtime/sandbox_runtime.h"

namespace elvast::devices {

// How long a finding stands before the next read finds it anew. One that
// asks for setup stands only as long as one page's start takes: the Devices
// window reads again now and then while it lists the steps, and a step done
// (bubblewrap installed, user namespaces allowed, the image prepared) shows
// at its next read.
inline constexpr std::chrono::seconds kAvailabilityKept{120};
inline constexpr std::chrono::seconds kSetupFindingKept{5};
inline constexpr std::string_view kLayerFolder = "layer";
inline constexpr std::string_view kGuestSocket = "guest.sock";

struct BubblewrapFolders {
  std::filesystem::path sandboxes;  // every sandbox's folder lies here
  std::filesystem::path images;     // the prepared image
  std::filesystem::path data;       // the probe reports its free space
  std::filesystem::path agent;      // the guest agent program an image is made from
};

// `layer_bytes` is the size of every sandbox's private layer; 0 takes the
// size this computer's memory allows (sandbox_layer.h). A running sandbox's
// layer is saved every `save_every`, and always when it stops.
inline constexpr std::chrono::milliseconds kLayerSavedEvery = std::chrono::minutes(2);
std::shared_ptr<SandboxRuntime> new_bubblewrap_runtime(BubblewrapFolders folders, std::uint64_t layer_bytes = 0,
                                                       std::chrono::milliseconds save_every = kLayerSavedEvery);

// The guest agent installed beside this program, which an image is made from.
std::filesystem::path installed_guest_agent();

}  // namespace elvast::devices
