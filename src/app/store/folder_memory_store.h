// The folder memory (folders.sqlite3): which folders the user granted and, per folder, the
// stored revision and pending decisions of its review session, the decisions kept aside because
// their photos were not found as decided, the keys of the decided photos an opening found as
// decided, and where the folder lay when it was last opened.
//
// This module owns the schema, the opening with its version rule, the write of a session change
// and the reads that the grant restore and the session load need. The grant and revoke
// statements belong to the folder commands. Every operation that takes the StoreConnection locks
// it itself, so a caller must not hold it; the ones that take a Database run on a connection the
// caller has locked with `lock_folder_memory`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/store_connection.h"
#include "platform/sqlite.h"
#include "platform/volume_place.h"

namespace brisvale::app {

inline constexpr int32_t kFolderMemoryApplicationId = 0x42564653;  // "BVFS"
inline constexpr int32_t kFolderMemoryUserVersion = 1;

enum class FolderMemoryError : uint8_t {
  Unavailable,        // the folder-memory mutex is poisoned
  NotOpened,          // opening, version read, creation or pragmas failed
  UnsupportedFormat,  // another application's file or an unknown version
  NotWritten,         // a statement of a session write failed; the write was rolled back
  NotRead,            // the grant list or the pending rows could not be read
};

// The store's fixed sentence for the error.
std::string display_folder_memory_error(FolderMemoryError error);

// Sentence mappers: the SQLite error is discarded, its text is never shown.
FolderMemoryError folder_memory_open_error_from_sqlite(const platform::SqliteError& error);
FolderMemoryError folder_memory_write_error_from_sqlite(const platform::SqliteError& error);

template <typename T>
using FolderMemoryResult = std::expected<T, FolderMemoryError>;

// One stored pending decision: the image id and the decision's compact JSON text.
struct PendingRow {
  std::string image_id;
  std::string decision;
  bool operator==(const PendingRow&) const = default;
};

enum class ClearPending { No, Yes };

// A decision kept aside: an opening did not find its photo as it was decided (another card at the
// folder's place, say). It is stored apart from the pending decisions, under its image id and the
// revision of the photo it was made on, so that a decision on another card's photo of the same
// name never replaces it: both are kept, and whichever matches the photo there is the pending one.
struct AsideRow {
  std::string image_id;
  std::string revision;
  std::string decision;
  bool operator==(const AsideRow&) const = default;
};

// What a decided photo's file looked like when an opening last read its contents and found the
// file the decision was made on: its size, last-write and status-change times in nanoseconds, and
// its inode. While the file shows the very same, an opening takes it for that photo without
// reading it again: any write gives a file a new status-change time, which no call can set back
// (where the filesystem keeps one of its own; FAT's stands for its creation time).
// A key is kept while its image has a pending decision, or a kept-aside one at its revision.
struct PhotoStatKey {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t inode = 0;
  bool operator==(const PhotoStatKey&) const = default;
};

// The key of the photo of the folder's decision on `image_id` made at `revision`.
struct VerifiedPhoto {
  std::string image_id;
  std::string revision;
  PhotoStatKey key;
  bool operator==(const VerifiedPhoto&) const = default;
};

// What a session change does with the folder's recorded place.
enum class PlaceWrite : uint8_t { Keep, Record, Forget };

// One change of a folder's stored review session, written all or nothing: the session row gets
// `revision` (stored as at most INT64_MAX), then the folder's pending rows are cleared when asked,
// then `removals` are deleted, `set_aside` leave the pending rows for the kept-aside ones,
// `aside_removals` are deleted from those, `brought_back` leave them for the pending rows
// (replacing the pending row of their image), `upserts` are inserted or replaced, each in list
// order, then the photo keys whose decision went are deleted, and last the recorded place is
// kept, replaced by `place` or forgotten.
struct ReviewSessionWrite {
  std::string folder_id;
  uint64_t revision = 1;
  ClearPending clear_pending = ClearPending::No;
  std::vector<PendingRow> upserts;
  std::vector<std::string> removals;
  std::vector<AsideRow> set_aside{};
  std::vector<AsideRow> aside_removals{};
  std::vector<AsideRow> brought_back{};
  PlaceWrite place_write = PlaceWrite::Keep;
  platform::VolumePlace place{};  // Record only
};

// Opens folders.sqlite3, creating its schema in one immediate transaction when the file is new.
// A refused file is left as it was.
FolderMemoryResult<platform::Database> open_folder_memory_store(const std::filesystem::path& path);

// Locks the folder-memory connection; a poisoned mutex gives Unavailable.
FolderMemoryResult<StoreGuard> lock_folder_memory(StoreConnection& folder_memory);

// Writes one session change in one transaction; on failure nothing of it is stored. The session
// row is written even when nothing else changes.
FolderMemoryResult<void> save_review_session(StoreConnection& folder_memory, const ReviewSessionWrite& change);

// The granted folder paths, oldest grant first, paths of one second in text order.
FolderMemoryResult<std::vector<std::filesystem::path>> list_granted_folders(StoreConnection& folder_memory);

// The stored revision of a folder's session: none when there is no row or the value is not an
// integer (the folder then counts as having no stored session). A statement that fails is
// NotRead, never "nothing stored": an empty session in its place would hide the stored one.
FolderMemoryResult<std::optional<int64_t>> read_stored_revision(platform::Database& db, const std::string& folder_id);

// Every pending row of the folder, in the order SQLite returns them; any failure gives NotRead.
FolderMemoryResult<std::vector<PendingRow>> read_pending_rows(platform::Database& db, const std::string& folder_id);

// Where the folder lay when it was last opened; none when that was never recorded. A failed
// statement is NotRead.
FolderMemoryResult<std::optional<platform::VolumePlace>> read_folder_place(platform::Database& db,
                                                                           const std::string& folder_id);

// Records where the folder lies now, replacing what was recorded.
FolderMemoryResult<void> write_folder_place(platform::Database& db, const std::string& folder_id,
                                            const platform::VolumePlace& place);

// Forgets where the folder lay; its next opening records its place anew.
FolderMemoryResult<void> forget_folder_place(platform::Database& db, const std::string& folder_id);

// Whether any pending decision of the folder is stored; a failed statement is NotRead.
FolderMemoryResult<bool> has_pending_rows(platform::Database& db, const std::string& folder_id);

// Every decision of the folder kept aside, in the order SQLite returns them; any failure gives
// NotRead.
FolderMemoryResult<std::vector<AsideRow>> read_aside_rows(platform::Database& db, const std::string& folder_id);

// How many decisions of the folder are kept aside; a failed statement is NotRead.
FolderMemoryResult<uint64_t> count_aside_rows(platform::Database& db, const std::string& folder_id);

// What the folder's kept-aside rows are: none; decisions kept aside for it, which are a review of
// it (the drive they were made on may be the one at its place); or leftovers, rows stored while
// the folder has no stored session (as `read_stored_revision` reads it), which this build never
// keeps without one: a removal of the folder by a build that did not know them left them. A
// failed statement is NotRead.
enum class AsideStanding : uint8_t { None, KeptAside, Leftover };
FolderMemoryResult<AsideStanding> read_aside_standing(platform::Database& db, const std::string& folder_id);

// Drops every decision of the folder kept aside, and the keys of their photos; the pending ones
// stay.
FolderMemoryResult<void> drop_aside_rows(platform::Database& db, const std::string& folder_id);

// Drops the folder's kept-aside decisions where the folder has no stored session (no session row,
// or one whose revision is no integer, as `read_stored_revision` reads it): a removal of the
// folder by a build that did not know them left them behind, and they are no decisions of the
// folder as it is granted now. The photo keys of no decision go with them; nothing else is
// touched.
FolderMemoryResult<void> drop_leftover_aside_rows(platform::Database& db, const std::string& folder_id);

// Every photo key of the folder; any failure gives NotRead.
FolderMemoryResult<std::vector<VerifiedPhoto>> read_verified_photos(platform::Database& db,
                                                                    const std::string& folder_id);

// Records `verified` (replacing the key of the same image and revision), then deletes the folder's
// keys whose decision is gone (as the build before this one drops decisions without their keys), in
// one transaction.
FolderMemoryResult<void> write_verified_photos(platform::Database& db, const std::string& folder_id,
                                               const std::vector<VerifiedPhoto>& verified);

}  // namespace brisvale::app
