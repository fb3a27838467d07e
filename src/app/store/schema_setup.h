// The version step that every desktop database opener shares: read the file's identity, then
// create, migrate or accept its schema, all inside one immediate transaction.
//
// Holding the write lock from the identity read to the commit means that an interrupted first
// start leaves either the untouched file or the whole schema with its identity, and that two
// processes opening a new file at once cannot both create it. A refusal rolls back, so a refused
// file is left as it was.
#pragma once

#include <expected>
#include <utility>

#include "platform/sqlite.h"

namespace brisvale::app {

enum class SchemaVerdict { Ready, Refused };

// `decide(db, identity)` creates or migrates what the identity calls for and returns Ready, or
// Refused for a file it does not know; its writes are committed only for Ready.
template <typename Decide>
platform::SqliteResult<SchemaVerdict> set_up_schema(platform::Database& db, Decide&& decide) {
  auto transaction = db.begin_immediate();
  if (!transaction) return std::unexpected(transaction.error());
  auto identity = platform::read_schema_identity(db);
  if (!identity) return std::unexpected(identity.error());
  platform::SqliteResult<SchemaVerdict> verdict = std::forward<Decide>(decide)(db, *identity);
  if (!verdict || *verdict == SchemaVerdict::Refused) return verdict;  // rolled back on return
  auto committed = transaction->commit();
  if (!committed) return std::unexpected(committed.error());
  return SchemaVerdict::Ready;
}

}  // namespace brisvale::app
