#pragma once
// The failures of the updater's feed query and download, by kind, and the
// one sentence each kind gives the person.
#include <string>

namespace elvast {

struct UpdaterError {
  enum class Kind {
    no_release,     // a status outside 2xx, or a document without an entry for this computer
    timed_out,      // the HTTP client gave up waiting
    not_connected,  // the HTTP client could not connect to the server
    http,           // any other failure of the HTTP client
    transfer,       // a download answered with an error status
    signature,      // the signature does not verify or names another or no version
    other,          // invalid document, not https, undecodable signature, ...
  };
  Kind kind = Kind::other;
  std::string message;  // the updater's own description

  bool operator==(const UpdaterError&) const = default;
};

std::string update_error_message(const UpdaterError& error);

}  // namespace elvast
