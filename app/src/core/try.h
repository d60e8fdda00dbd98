#pragma once
// Failures are values: fallible functions return std::expected<T, E>. TRY keeps
// the happy path straight: it yields the value, or returns the error from the
// enclosing function (whose error type must be constructible from it).
#include <expected>
#include <string_view>
#include <utility>

#define TRY(expr)                                                   \
  ({                                                                \
    auto&& try_result_ = (expr);                                    \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                 \
  })

// Drops a failure that may really be ignored; `why` says why, where it is read.
template <class T, class E>
void ignore_failure(const std::expected<T, E>&, std::string_view /*why*/) {}
