#pragma once
// The one sandbox image every Hyper-V machine boots from: a verified VHDX
// under the images folder, prepared once from the disk.vhd that the image
// tool built, and checked by its digest before it counts as present.
#include <filesystem>

namespace elvast::devices {

struct ImageCheck {
  std::filesystem::path disk;  // images/hyperv-0.1.0/disk.vhdx, also when absent
  bool ready = false;
};

// Ready only when manifest.json names this version and arch, was verified,
// and its lower-case sha256 is the digest of disk.vhdx. Never fails.
ImageCheck check_sandbox_image(const std::filesystem::path& images_folder);

}  // namespace elvast::devices
