#include <csignal>
#include <cstdio>
#include <string_view>

#include "main/usage.h"

int main(int argc, char** argv) {
  // A child's dead pipe must be an error value, never a dead process.
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      auto text = elvast::usage_text();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
  }
  std::fputs("Elvast could not start: the window shell is not built yet.\n", stderr);
  return 1;
}
