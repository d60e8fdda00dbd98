// The update feed as a program, for end-to-end tests of the built Elvast:
//   update_feed_fake --folder <dir> [--version V] [--file <path>] [--failure <name>]
// writes <dir>/cert.pem, <dir>/public-key.txt and, last, <dir>/feed-address
// (the feed's https address), then serves until it is sent SIGTERM or SIGINT.
#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "update_feed_server.h"

namespace {

using elvast::fakes::FileFailure;

const std::map<std::string, FileFailure> kFailures = {
    {"none", FileFailure::none},           {"bad-signature", FileFailure::bad_signature},
    {"wrong-size", FileFailure::wrong_size}, {"truncated", FileFailure::truncated},
    {"slow", FileFailure::slow},           {"no-length", FileFailure::no_length},
    {"not-found", FileFailure::not_found},   {"wrong-version", FileFailure::wrong_version},
};

void write_file(const std::filesystem::path& path, const std::string& text) {
  const auto partial = path.string() + ".partial";
  std::ofstream(partial, std::ios::binary) << text;
  std::filesystem::rename(partial, path);
}

int usage() {
  std::cerr << "usage: update_feed_fake --folder <dir> [--version V] [--file <path>] [--failure <name>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  elvast::fakes::FeedScript script;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--folder") {
      folder = value;
    } else if (option == "--version") {
      script.version = value;
    } else if (option == "--file") {
      std::ifstream in(value, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      script.file = bytes.str();
    } else if (option == "--failure" && kFailures.contains(value)) {
      script.failure = kFailures.at(value);
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  // Blocked before the server's threads start, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  elvast::fakes::UpdateFeedServer server(script);
  write_file(folder / "cert.pem", server.certificate_pem());
  write_file(folder / "public-key.txt", server.public_key_base64());
  write_file(folder / "feed-address", server.feed_address());
  int signal = 0;
  sigwait(&stop_signals, &signal);
  return 0;
}
