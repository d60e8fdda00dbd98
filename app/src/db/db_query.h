#pragma once
// Listings over prepared statements. A listing maps each row right after the
// step that produced it; the first failure, of a step or of a row, fails the
// whole listing and nothing partial is returned. Listings run on the caller's
// connection inside the caller's lock or transaction, and leave the statement
// reset so it holds no read snapshot afterwards.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/db_connection.h"
#include "db/db_error.h"
#include "db/db_row.h"
#include "db/db_statement.h"

namespace elvast {

namespace detail {
// The value type T of a row mapper returning DbResult<T>.
template <class Map>
using mapped_t = typename std::invoke_result_t<Map&, const DbRow&>::value_type;

// Resets the statement when the listing ends, however it ends.
struct StatementReset {
  DbStatement& statement;
  ~StatementReset() { statement.reset(); }
};
}  // namespace detail

namespace detail {
// Steps a bound statement to its end, handing every row to `visit` (a
// callable DbRow -> DbResult<void>) right after the step that produced it.
template <class Visit>
DbResult<void> visit_rows(DbStatement& statement, Visit& visit) {
  StatementReset reset{statement};
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
    auto visited = std::invoke(visit, statement.row());
    if (!visited) return std::unexpected(std::move(visited).error());
  }
}

// Steps a bound statement to its end, mapping every row.
template <class Map>
DbResult<std::vector<mapped_t<Map>>> collect_rows(DbStatement& statement, Map& map) {
  std::vector<mapped_t<Map>> values;
  auto collect = [&](const DbRow& row) -> DbResult<void> {
    auto value = std::invoke(map, row);
    if (!value) return std::unexpected(std::move(value).error());
    values.push_back(std::move(*value));
    return {};
  };
  auto done = visit_rows(statement, collect);
  if (!done) return std::unexpected(std::move(done).error());
  return values;
}
}  // namespace detail

// Binds the arguments, steps the statement and maps every row with `map`
// (a callable DbRow -> DbResult<T>).
template <class Map, class... Args>
DbResult<std::vector<detail::mapped_t<Map>>> query_rows(DbStatement& statement, Map&& map, const Args&... args) {
  auto bound = statement.bind_all(args...);
  if (!bound) return std::unexpected(std::move(bound).error());
  return detail::collect_rows(statement, map);
}

// The same with parameters assembled at run time (statements built from
// pieces, whose number of parameters varies).
template <class Map>
DbResult<std::vector<detail::mapped_t<Map>>> query_rows_with(DbStatement& statement, Map&& map,
                                                             std::span<const DbValue> values) {
  auto bound = statement.bind_values(values);
  if (!bound) return std::unexpected(std::move(bound).error());
  return detail::collect_rows(statement, map);
}

template <class Map, class... Args>
DbResult<std::vector<detail::mapped_t<Map>>> query_rows(DbConnection& connection, std::string_view sql, Map&& map,
                                                        const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement).error());
  return query_rows(*statement, std::forward<Map>(map), args...);
}

// Binds the arguments and hands every row to `visit` (a callable DbRow ->
// DbResult<void>) right after the step that produced it, for a reader that
// uses each row in place instead of collecting copies; the first failure,
// of a step or of `visit`, ends the listing.
template <class Visit, class... Args>
DbResult<void> for_each_row(DbConnection& connection, std::string_view sql, Visit&& visit, const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto bound = statement->bind_all(args...);
  if (!bound) return std::unexpected(std::move(bound).error());
  return detail::visit_rows(*statement, visit);
}

// The first row mapped by `map`, or none when the statement gives no row.
template <class Map, class... Args>
DbResult<std::optional<detail::mapped_t<Map>>> query_optional(DbConnection& connection, std::string_view sql, Map&& map,
                                                              const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement).error());
  auto bound = statement->bind_all(args...);
  if (!bound) return std::unexpected(std::move(bound).error());
  detail::StatementReset reset{*statement};
  auto more = statement->step();
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::nullopt;
  auto value = std::invoke(map, statement->row());
  if (!value) return std::unexpected(std::move(value).error());
  // Made in place: a row read into a struct is moved once, not twice.
  return DbResult<std::optional<detail::mapped_t<Map>>>(std::in_place, std::move(*value));
}

// The first column of every row as text (TEXT only: a NULL or a number fails).
template <class... Args>
DbResult<std::vector<std::string>> query_text_column(DbStatement& statement, const Args&... args) {
  return query_rows(statement, [](const DbRow& row) { return row.text(0); }, args...);
}

template <class... Args>
DbResult<std::vector<std::string>> query_text_column(DbConnection& connection, std::string_view sql,
                                                     const Args&... args) {
  return query_rows(connection, sql, [](const DbRow& row) { return row.text(0); }, args...);
}

}  // namespace elvast
