/*
 * Opens a store's SQLite file and passes any open error to the caller unchanged.
 */
#include "app/store/store_connection.h"

#include <utility>

namespace brisvale::app {

platform::SqliteResult<platform::Database> open_store_connection(const std::filesystem::path& path) {
  auto db = platform::Database::open(path.string(), platform::OpenMode::ReadWriteCreate);
  if (!db) return db;
  // SQLite keeps this timeout per connection, not in the file, so every open sets it again.
  db->set_busy_timeout(kStoreBusyTimeoutMs);
  return db;
}

}  // namespace brisvale::app
