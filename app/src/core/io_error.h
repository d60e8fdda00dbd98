#pragma once
// A file-system failure: the errno value (0 when the failure has no system
// code) and the text shown for it.
#include <string>

namespace elvast {

struct IoError {
  int code = 0;
  std::string message;  // the system's error text, or our own sentence when code is 0

  bool operator==(const IoError&) const = default;
};

// The system's text for an errno value ("No such file or directory").
IoError io_error_from_errno(int code);

}  // namespace elvast
