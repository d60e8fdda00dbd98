#pragma once
// Window and web-view geometry. Physical pixels are what the screen shows;
// logical pixels are physical pixels divided by the window's scale factor.
#include <cstdint>

namespace elvast::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalRect {
  LogicalPosition position;
  LogicalSize size;
  bool operator==(const LogicalRect&) const = default;
};

}  // namespace elvast::shell
