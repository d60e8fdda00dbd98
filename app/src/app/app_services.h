#pragma once
// The table of the program's services: each one's name, the start-up step
// that makes it, who uses it, and whether the running program serves it or
// it is still pending, with the reason in one line. A service that exists in
// code but reaches nobody is a pending row here, never a silent gap.
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"

namespace elvast {

enum class ServiceState { served, pending };

struct ServiceRow {
  std::string_view name;     // as the start-up steps give and need it
  std::string_view made_by;  // the step that makes it; empty while pending
  std::string_view used_by;
  ServiceState state;
  std::string_view reason;  // how its users reach it, or why it is pending
  // Once a test-mode start-up with a local profile has run: whether the
  // service is made, and whether every user named above holds it. Pending
  // rows check nothing.
  bool (*filled)(const App&);
  bool (*reached)(const App&);
};

std::span<const ServiceRow> app_services();

// The table as aligned text, one row a line, for the start-up test to print.
std::string services_table_text();

}  // namespace elvast
