#pragma once
// The value of a call that can fail: std::expected that the compiler refuses
// to see dropped. A caller handles the failure (TRY, a test, a branch) or says
// in ignore_failure (core/try.h) why it may be ignored; a bare call that drops
// one is a warning, and the project's -Werror makes it an error.
#include <expected>
#include <utility>

namespace elvast {

template <class T, class E>
class [[nodiscard("handle the failure, or say why it may be ignored with ignore_failure")]] Result
    : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  // From the plain form that callbacks and older signatures still give.
  Result(Base plain) : Base(std::move(plain)) {}
};

// Two Results compare as the expected values they are; without this the
// standard's value comparison takes the other Result for a value and never
// finishes deducing.
template <class T, class E>
constexpr bool operator==(const Result<T, E>& a, const Result<T, E>& b) {
  return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
}

}  // namespace elvast
