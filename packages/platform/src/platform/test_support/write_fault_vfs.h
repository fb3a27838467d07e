// Test support: a SQLite file layer over the default one that fails database writes where the
// write-fault seam says (platform/write_faults.h). Every write, flush and truncate of a file
// opened through it asks the seam first; a fault answers SQLITE_FULL for ENOSPC and the write's
// own I/O error code for any other errno, and the file is not touched. Everything else (locks,
// the shared-memory index of the write-ahead log, memory maps, reads) goes straight through.
//
// WriteFaultVfsScope installs the layer as the default for its lifetime, so every connection
// opened meanwhile goes through it; the connections must be closed before the scope ends.
// Header-only, so it stays out of the product library.
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/write_faults.h"

namespace brisvale::platform::test_support {
namespace write_fault_vfs_detail {

// The layer's file: its own methods in front, the default layer's file right behind it. SQLite
// keeps the name alive until the file is closed; temporary files have none.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  const char* name;
};

// The first fault injected since it was last forgotten: the call and the file's name, and the
// place of that write in the seam's count (record files count there too).
struct FirstFault {
  std::mutex mutex;
  std::string text;
  uint64_t nth = 0;
};
inline FirstFault& first_fault() {
  static FirstFault fault;
  return fault;
}

inline sqlite3_file* real_file(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
inline const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real_file(file)->pMethods; }

inline bool& flushes_skipped() {
  static bool skipped = false;
  return skipped;
}

inline sqlite3_vfs*& wrapped_vfs() {
  static sqlite3_vfs* vfs = nullptr;
  return vfs;
}

// SQLITE_OK when the counted write may go ahead, else the code it fails with.
inline int injected_code(sqlite3_file* file, const char* call, int io_error) {
  const int error = injected_write_fault(WriteKind::Database);
  if (error == 0) return SQLITE_OK;
  {
    FirstFault& first = first_fault();
    std::lock_guard lock(first.mutex);
    if (first.text.empty()) {
      const char* name = reinterpret_cast<FaultFile*>(file)->name;
      first.text = std::string(call) + " of " +
                   (name ? std::filesystem::path(name).filename().string() : std::string("a temporary file"));
      first.nth = counted_writes();
    }
  }
  return error == ENOSPC ? SQLITE_FULL : io_error;
}

inline int file_close(sqlite3_file* file) { return real_methods(file).xClose(real_file(file)); }
inline int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return real_methods(file).xRead(real_file(file), buffer, amount, offset);
}
inline int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (const int code = injected_code(file, "write", SQLITE_IOERR_WRITE); code != SQLITE_OK) return code;
  return real_methods(file).xWrite(real_file(file), buffer, amount, offset);
}
inline int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int code = injected_code(file, "truncate", SQLITE_IOERR_TRUNCATE); code != SQLITE_OK) return code;
  return real_methods(file).xTruncate(real_file(file), size);
}
inline int file_sync(sqlite3_file* file, int flags) {
  if (const int code = injected_code(file, "flush", SQLITE_IOERR_FSYNC); code != SQLITE_OK) return code;
  if (flushes_skipped()) return SQLITE_OK;
  return real_methods(file).xSync(real_file(file), flags);
}
inline int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_methods(file).xFileSize(real_file(file), size);
}
inline int file_lock(sqlite3_file* file, int level) { return real_methods(file).xLock(real_file(file), level); }
inline int file_unlock(sqlite3_file* file, int level) { return real_methods(file).xUnlock(real_file(file), level); }
inline int file_check_reserved(sqlite3_file* file, int* out) {
  return real_methods(file).xCheckReservedLock(real_file(file), out);
}
inline int file_control(sqlite3_file* file, int op, void* arg) {
  return real_methods(file).xFileControl(real_file(file), op, arg);
}
inline int file_sector_size(sqlite3_file* file) { return real_methods(file).xSectorSize(real_file(file)); }
inline int file_device_characteristics(sqlite3_file* file) {
  return real_methods(file).xDeviceCharacteristics(real_file(file));
}
inline int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real_methods(file).xShmMap(real_file(file), region, size, extend, out);
}
inline int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_methods(file).xShmLock(real_file(file), offset, n, flags);
}
inline void file_shm_barrier(sqlite3_file* file) { real_methods(file).xShmBarrier(real_file(file)); }
inline int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_methods(file).xShmUnmap(real_file(file), delete_flag);
}
inline int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real_methods(file).xFetch(real_file(file), offset, amount, out);
}
inline int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_methods(file).xUnfetch(real_file(file), offset, page);
}

// One table per version of the methods a wrapped file may have, so that SQLite never calls a
// method the file behind does not offer (a file without the shared-memory methods has no
// write-ahead log).
inline const sqlite3_io_methods* methods_of_version(int version) {
  static const sqlite3_io_methods tables[3] = {
      {1, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
       file_check_reserved, file_control, file_sector_size, file_device_characteristics, nullptr, nullptr, nullptr,
       nullptr, nullptr, nullptr},
      {2, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
       file_check_reserved, file_control, file_sector_size, file_device_characteristics, file_shm_map, file_shm_lock,
       file_shm_barrier, file_shm_unmap, nullptr, nullptr},
      {3, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock, file_unlock,
       file_check_reserved, file_control, file_sector_size, file_device_characteristics, file_shm_map, file_shm_lock,
       file_shm_barrier, file_shm_unmap, file_fetch, file_unfetch},
  };
  if (version >= 3) return &tables[2];
  return version == 2 ? &tables[1] : &tables[0];
}

inline int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* fault_file = reinterpret_cast<FaultFile*>(file);
  fault_file->real = reinterpret_cast<sqlite3_file*>(fault_file + 1);
  fault_file->real->pMethods = nullptr;
  fault_file->name = name;
  const int rc = wrapped_vfs()->xOpen(wrapped_vfs(), name, fault_file->real, flags, out_flags);
  // SQLite closes a file only when it has methods; so does this layer's file.
  const sqlite3_io_methods* real = fault_file->real->pMethods;
  fault_file->base.pMethods = real ? methods_of_version(real->iVersion) : nullptr;
  return rc;
}

inline int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return wrapped_vfs()->xDelete(wrapped_vfs(), name, sync_dir);
}
inline int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return wrapped_vfs()->xAccess(wrapped_vfs(), name, flags, out);
}
inline int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return wrapped_vfs()->xFullPathname(wrapped_vfs(), name, size, out);
}
inline void* vfs_dl_open(sqlite3_vfs*, const char* name) { return wrapped_vfs()->xDlOpen(wrapped_vfs(), name); }
inline void vfs_dl_error(sqlite3_vfs*, int size, char* out) { wrapped_vfs()->xDlError(wrapped_vfs(), size, out); }
inline void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return wrapped_vfs()->xDlSym(wrapped_vfs(), handle, symbol);
}
inline void vfs_dl_close(sqlite3_vfs*, void* handle) { wrapped_vfs()->xDlClose(wrapped_vfs(), handle); }
inline int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return wrapped_vfs()->xRandomness(wrapped_vfs(), size, out);
}
inline int vfs_sleep(sqlite3_vfs*, int microseconds) { return wrapped_vfs()->xSleep(wrapped_vfs(), microseconds); }
inline int vfs_current_time(sqlite3_vfs*, double* out) { return wrapped_vfs()->xCurrentTime(wrapped_vfs(), out); }
inline int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return wrapped_vfs()->xGetLastError ? wrapped_vfs()->xGetLastError(wrapped_vfs(), size, out) : 0;
}
inline int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return wrapped_vfs()->xCurrentTimeInt64(wrapped_vfs(), out);
}

inline sqlite3_vfs& fault_vfs() {
  static sqlite3_vfs vfs{};
  return vfs;
}

}  // namespace write_fault_vfs_detail

struct DatabaseFault {
  std::string write;  // "write of operations.sqlite3-wal", "flush of history.sqlite3"
  uint64_t nth = 0;   // its place among the counted writes since the seam was armed
};

// The first database write that failed since the last call to forget_database_fault; none when
// none failed.
inline std::optional<DatabaseFault> first_database_fault() {
  auto& first = write_fault_vfs_detail::first_fault();
  std::lock_guard lock(first.mutex);
  if (first.text.empty()) return std::nullopt;
  return DatabaseFault{first.text, first.nth};
}
inline void forget_database_fault() {
  auto& first = write_fault_vfs_detail::first_fault();
  std::lock_guard lock(first.mutex);
  first.text.clear();
  first.nth = 0;
}

// Whether a flush that is not failed reaches the disk. A test that loses no power can skip them:
// they are still counted and failed, and a sweep of hundreds of runs is not held up by the disk.
enum class Flushes : uint8_t { Made, Skipped };

// While it lives, the fault layer is SQLite's default file layer, over the default before it.
class WriteFaultVfsScope {
 public:
  explicit WriteFaultVfsScope(Flushes flushes = Flushes::Made) {
    namespace d = write_fault_vfs_detail;
    d::flushes_skipped() = flushes == Flushes::Skipped;
    sqlite3_initialize();
    sqlite3_vfs* previous = sqlite3_vfs_find(nullptr);
    if (previous == nullptr || previous->iVersion < 2) throw std::runtime_error("no default SQLite file layer to wrap");
    d::wrapped_vfs() = previous;
    sqlite3_vfs& vfs = d::fault_vfs();
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(d::FaultFile)) + previous->szOsFile;
    vfs.mxPathname = previous->mxPathname;
    vfs.zName = "brisvale-write-faults";
    vfs.xOpen = d::vfs_open;
    vfs.xDelete = d::vfs_delete;
    vfs.xAccess = d::vfs_access;
    vfs.xFullPathname = d::vfs_full_pathname;
    vfs.xDlOpen = d::vfs_dl_open;
    vfs.xDlError = d::vfs_dl_error;
    vfs.xDlSym = d::vfs_dl_sym;
    vfs.xDlClose = d::vfs_dl_close;
    vfs.xRandomness = d::vfs_randomness;
    vfs.xSleep = d::vfs_sleep;
    vfs.xCurrentTime = d::vfs_current_time;
    vfs.xGetLastError = d::vfs_last_error;
    vfs.xCurrentTimeInt64 = d::vfs_current_time_int64;
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) throw std::runtime_error("the fault layer was not registered");
  }
  ~WriteFaultVfsScope() {
    disarm_write_faults();
    sqlite3_vfs_unregister(&write_fault_vfs_detail::fault_vfs());
    sqlite3_vfs_register(write_fault_vfs_detail::wrapped_vfs(), 1);
  }
  WriteFaultVfsScope(const WriteFaultVfsScope&) = delete;
  WriteFaultVfsScope& operator=(const WriteFaultVfsScope&) = delete;
};

}  // namespace brisvale::platform::test_support
