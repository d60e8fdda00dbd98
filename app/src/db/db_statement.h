#pragma once
// A prepared statement with positional parameters (`?`, `?1`…). Values are
// bound by position from 1; text and blobs are copied when bound, so the
// arguments need not outlive the call. A statement never outlives the
// connection that prepared it.
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "db/db_error.h"
#include "db/db_row.h"

struct sqlite3_stmt;

namespace elvast {

class DbColumnIndex;

struct DbConnectionState;

// Bytes bound as a BLOB (a plain text would be bound as TEXT).
struct DbBlob {
  std::string_view bytes;
};

// An owned parameter value, for statements whose parameters are assembled at run time.
struct DbBytes {
  std::string bytes;
  bool operator==(const DbBytes&) const = default;
};
using DbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, DbBytes>;

class DbStatement {
 public:
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&& other) noexcept;
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;
  // Finalizes the statement, or hands it back to its connection's cache reset
  // and with its bindings cleared.
  ~DbStatement();

  // Resets the statement, clears earlier bindings and binds the arguments to
  // the parameters 1..N in order.
  template <class... Args>
  DbResult<void> bind_all(const Args&... args) {
    reset();
    clear_bindings();
    [[maybe_unused]] int index = 0;
    DbResult<void> result;
    (void)((result = bind(++index, args)) && ...);
    return result;
  }
  DbResult<void> bind_values(std::span<const DbValue> values);

  // Binds one value: text (anything convertible to std::string_view),
  // integers, bool (0 or 1), floating point, DbBlob, DbValue, std::nullopt,
  // nullptr, or a std::optional of one of these (none binds NULL).
  template <class T>
  DbResult<void> bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_integer(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) return integer_out_of_range(index);
      }
      return bind_integer(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_real(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, DbBlob>) {
      return bind_blob(index, value.bytes);
    } else if constexpr (std::is_same_v<T, DbValue>) {
      return std::visit([&](const auto& item) { return bind_owned(index, item); }, value);
    } else if constexpr (requires { value.has_value(); *value; }) {
      if (!value) return bind_null(index);
      return bind(index, *value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return bind_text(index, std::string_view(value));
    } else {
      static_assert(sizeof(T) == 0, "no SQLite binding for this type");
    }
  }

  // Runs one step: true when a row is ready (read it with row()), false when
  // the statement is done.
  DbResult<bool> step();
  // Binds the arguments and steps until done; the number of rows changed.
  template <class... Args>
  DbResult<std::int64_t> execute(const Args&... args) {
    auto bound = bind_all(args...);
    if (!bound) return std::unexpected(std::move(bound).error());
    return run_to_completion();
  }

  DbRow row() const { return DbRow(statement_, *columns_); }
  int column_count() const;
  int parameter_count() const;
  // Ends the current run so the statement holds no read snapshot; bindings stay.
  void reset();
  void clear_bindings();

 private:
  friend class DbConnection;
  DbStatement(sqlite3_stmt* statement, DbConnectionState* cache, std::unique_ptr<DbColumnIndex> columns);

  DbResult<void> bind_null(int index);
  DbResult<void> bind_integer(int index, std::int64_t value);
  DbResult<void> bind_real(int index, double value);
  DbResult<void> bind_text(int index, std::string_view text);
  DbResult<void> bind_blob(int index, std::string_view bytes);
  DbResult<void> bind_owned(int index, std::nullptr_t) { return bind_null(index); }
  DbResult<void> bind_owned(int index, std::int64_t value) { return bind_integer(index, value); }
  DbResult<void> bind_owned(int index, double value) { return bind_real(index, value); }
  DbResult<void> bind_owned(int index, const std::string& text) { return bind_text(index, text); }
  DbResult<void> bind_owned(int index, const DbBytes& blob) { return bind_blob(index, blob.bytes); }
  DbResult<void> integer_out_of_range(int index);
  DbResult<std::int64_t> run_to_completion();
  void release();

  sqlite3_stmt* statement_ = nullptr;
  DbConnectionState* cache_ = nullptr;  // null: finalized on destruction
  // Never null while statement_ is set; kept with the statement in the cache.
  std::unique_ptr<DbColumnIndex> columns_;
};

}  // namespace elvast
