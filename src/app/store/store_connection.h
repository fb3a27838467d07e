// The connection of one desktop database as the workspace keeps it, and how it is opened.
//
// Each connection is used only under its own poisonable workspace mutex, so SQLite's own
// per-connection mutex is off. Every connection waits up to five seconds for a lock that another
// connection holds before a statement fails.
#pragma once

#include <filesystem>

#include "platform/poisonable.h"
#include "platform/sqlite.h"

namespace brisvale::app {

using StoreConnection = platform::Poisonable<platform::Database>;
using StoreGuard = StoreConnection::Guard;

inline constexpr int kStoreBusyTimeoutMs = 5000;

// Opens the file read-write, creating it when missing, with the busy timeout set.
platform::SqliteResult<platform::Database> open_store_connection(const std::filesystem::path& path);

}  // namespace brisvale::app
