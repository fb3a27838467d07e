// Small statement helpers the desktop stores share: run a statement with its parameters, and
// step a bound lookup to its first row.
#pragma once

#include <expected>
#include <string_view>

#include "platform/sqlite.h"

namespace brisvale::app {

// Prepares, binds (parameters 1..n in order) and steps a statement to completion.
template <typename... Args>
platform::SqliteResult<void> run_statement(platform::Database& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto bound = statement->bind_all(args...);
  if (!bound) return bound;
  return statement->run();
}

// Binds the parameters of a prepared lookup and steps it once: true when a row is available.
template <typename... Args>
platform::SqliteResult<bool> first_row(platform::Statement& statement, const Args&... args) {
  auto bound = statement.bind_all(args...);
  if (!bound) return std::unexpected(bound.error());
  return statement.step();
}

}  // namespace brisvale::app
