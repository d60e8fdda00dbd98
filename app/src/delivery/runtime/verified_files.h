#pragma once
// The files of a release a preview server has read from the artifact store
// and checked against their fingerprints, kept for the server's later
// requests. A release's files never change, so checking each once is
// enough, and what is served afterwards is the very copy that was checked.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace elvast::delivery {

class VerifiedFiles {
 public:
  // What one server keeps at most; the files past it are read each time.
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;

  // The checked bytes of the path, or null when not kept.
  std::shared_ptr<const std::string> find(const std::string& path) const;
  // Keeps checked bytes while the total stays within kMaxBytes.
  void keep(const std::string& path, std::shared_ptr<const std::string> bytes);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files_;
  std::size_t bytes_ = 0;
};

}  // namespace elvast::delivery
