#pragma once
// The folder a desktop check runs the program in: a test-mode fixture with a
// throwaway certificate over its own data folder, and the program's settings
// and data kept inside it. Included by the desktop checks only.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace elvast::e2e {

// Makes the folder under /tmp and points this process's environment (which
// the program inherits) at it; none when the certificate cannot be made.
inline std::optional<std::filesystem::path> make_desktop_work_folder() {
  char pattern[] = "/tmp/elvast-desktop-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::nullopt;
  std::filesystem::path work = pattern;
  std::filesystem::create_directories(work / "fixture");
  std::string make_certificate = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                                 (work / "fixture/key.pem").string() + " -out " + (work / "fixture/cert.pem").string() + " 2>/dev/null";
  if (std::system(make_certificate.c_str()) != 0) return std::nullopt;
  std::ofstream(work / "fixture/fixture.json") << R"({"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", )"
                                               << R"("certificate": "cert.pem", "data": ")" << (work / "data").string() << "\"}";
  // Software drawing, so that reading the screen shows what the pages drew.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("XDG_DATA_HOME", (work / "xdg").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "xdg-config").c_str(), 1);
  return work;
}

}  // namespace elvast::e2e
