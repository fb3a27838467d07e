/*
 * Opens, creates or migrates the identity files of a data folder. open_pairing_identity takes the
 * process-wide lock and runs open_identity_files, which reads both files before it writes or
 * deletes anything. Storing seals the text, writes it without replacing an existing file and reads
 * the result back, so callers work with what is on disk. A missing file is reported as none, while
 * a file that can't be read, unsealed or parsed is an error; that difference keeps a damaged
 * identity from being treated as a first start.
 */
#include "pairing/identity/identity_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pairing/identity/identity_certificate.h"
#include "pairing/identity/identity_text.h"
#include "platform/data_protection.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/poisonable.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPoisoned = "identity initialisation poisoned";
constexpr std::string_view kProtectedUnreadable = "protected identity unreadable";
constexpr std::string_view kProtectionUnavailable = "Windows data protection unavailable";
constexpr std::string_view kNotSaved = "protected identity could not be saved";
constexpr std::string_view kNotVerified = "stored identity could not be verified";
constexpr std::string_view kDiffers =
    "the secure store identity differs from the legacy identity file; nothing was changed";
constexpr std::string_view kLegacyNotRemoved = "legacy identity file could not be removed";

// Openings of the identity files in this process take turns.
platform::Poisonable<bool> identity_lock;

PairingError invalid(std::string_view text) { return PairingError::invalid_identity(text); }

// Files are reached relative to this descriptor, so one operation stays in the same folder even if
// its path is renamed meanwhile. A bare file name has no parent path and uses the current folder.
std::expected<platform::UniqueFd, platform::OsError> open_folder(const fs::path& file_path) {
  const fs::path folder = file_path.has_parent_path() ? file_path.parent_path() : fs::path(".");
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_os_error());
  return fd;
}

// The whole file, read into a buffer that is wiped when dropped.
std::expected<platform::SecretBytes, platform::OsError> read_whole_file(int folder_fd, const std::string& name) {
  // O_NOFOLLOW makes the open fail when the name itself is a symbolic link.
  platform::UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(platform::last_os_error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(platform::last_os_error());
  // The size and the read loop below are only meaningful for a regular file, so a folder or device
  // is refused with EINVAL.
  if (!S_ISREG(st.st_mode)) return std::unexpected(platform::OsError{EINVAL});
  platform::SecretBytes bytes(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  while (true) {
    // Runs whenever the buffer is full, also at the start for an empty file, since a read of zero
    // bytes would look like the end. A 300-byte file read in one go fills the buffer, which grows
    // to 300 * 2 + 4096 = 4696; the next read returns 0 and ends the loop. The added 4096 makes a
    // zero-sized buffer grow too.
    if (filled == bytes.size()) {
      // The file may have grown since it was measured; read on until the end.
      platform::SecretBytes larger(bytes.size() * 2 + 4096);
      std::copy(bytes.data(), bytes.data() + filled, larger.data());
      bytes = std::move(larger);
    }
    const size_t n = BRISVALE_TRY(platform::read_some(file.get(), bytes.data() + filled, bytes.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  // Cuts off the unused tail, so the length is the number of bytes read rather than the size of
  // the buffer.
  bytes.truncate(filled);
  return bytes;
}

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// The temporary name beside the protected file: its extension replaced by "tmp-<pid>".
std::string temporary_name_for(const fs::path& path) {
  // "pairing-identity.dpapi" in process 4242 gives "pairing-identity.tmp-4242". The process id
  // keeps two processes that store at the same time off each other's temporary file.
  fs::path temp = path.filename();
  temp.replace_extension("tmp-" + std::to_string(::getpid()));
  return temp.string();
}

std::expected<void, PairingError> remove_legacy_file(const fs::path& path) {
  // A file that is already gone counts as removed, so a second process finishing the same
  // migration does not fail.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(invalid(kLegacyNotRemoved));
  return {};
}

std::expected<PairingIdentity, PairingError> open_identity_files(const fs::path& data_folder) {
  const fs::path protected_path = data_folder / kProtectedIdentityFileName;
  const fs::path legacy_path = data_folder / kLegacyIdentityFileName;
  // Both loads come before any change, and an error in either ends the call. An unreadable legacy
  // file therefore stops the opening even when the protected one is intact.
  std::optional<PairingIdentity> legacy = BRISVALE_TRY(load_legacy_identity(legacy_path));
  std::optional<PairingIdentity> secure = BRISVALE_TRY(load_secure_identity(protected_path));
  if (!secure && !legacy) {
    // The stored result is returned rather than the fresh identity: if another process wrote its
    // file first, that one is read back and both processes use the same identity.
    const PairingIdentity fresh = BRISVALE_TRY(generate_identity_certificate({"localhost", "127.0.0.1"}));
    return store_secure_identity(protected_path, fresh);
  }
  if (!secure) {
    PairingIdentity stored = BRISVALE_TRY(store_secure_identity(protected_path, *legacy));
    // The read-back can be another writer's identity. The legacy file may go only once the
    // protected copy is known to equal it, or the only copy of that identity would be lost.
    if (!identities_equal(stored, *legacy)) return std::unexpected(invalid(kDiffers));
    BRISVALE_TRY(remove_legacy_file(legacy_path));
    return stored;
  }
  // Both files also exist after a start that stopped between storing and removing; the identities
  // are then equal and this step completes the migration.
  if (legacy) {
    if (!identities_equal(*secure, *legacy)) return std::unexpected(invalid(kDiffers));
    BRISVALE_TRY(remove_legacy_file(legacy_path));
  }
  return std::move(*secure);
}

}  // namespace

std::expected<std::optional<platform::SecretBytes>, PairingError> unprotect_identity(const fs::path& path) {
  auto folder = open_folder(path);
  if (!folder) {
    // A missing folder means the same as a missing file: there is no identity yet.
    if (folder.error().kind() == platform::OsErrorKind::NotFound) return std::nullopt;
    return std::unexpected(invalid(kProtectedUnreadable));
  }
  auto sealed = read_whole_file(folder->get(), file_name_of(path));
  if (!sealed) {
    if (sealed.error().kind() == platform::OsErrorKind::NotFound) return std::nullopt;
    return std::unexpected(invalid(kProtectedUnreadable));
  }
  auto plain = platform::unprotect_data(folder->get(), sealed->span());
  if (!plain) return std::unexpected(invalid(kProtectionUnavailable));
  // The text is checked here so that the parser only gets valid UTF-8.
  if (!platform::is_valid_utf8(plain->as_text())) return std::unexpected(invalid(kProtectedUnreadable));
  return std::move(*plain);
}

std::expected<bool, PairingError> protect_identity(const fs::path& path, std::string_view text) {
  auto folder = open_folder(path);
  if (!folder) return std::unexpected(invalid(kNotSaved));
  // Sealing comes before the write, so a protection failure leaves no identity file behind, and
  // only sealed bytes reach the temporary file.
  auto sealed = platform::protect_data(
      folder->get(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!sealed) return std::unexpected(invalid(kProtectionUnavailable));
  const std::string_view sealed_text(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  auto written = platform::write_file_durably(folder->get(), file_name_of(path), temporary_name_for(path), sealed_text,
                                              platform::ReplaceExisting::No, 0600);
  if (written) return true;
  // An existing file is an ordinary outcome, not an error; store_secure_identity relies on this to
  // go on and read that file.
  if (written.error().kind() == platform::OsErrorKind::AlreadyExists) return false;
  return std::unexpected(invalid(kNotSaved));
}

std::expected<std::optional<PairingIdentity>, PairingError> load_secure_identity(const fs::path& path) {
  std::optional<platform::SecretBytes> text = BRISVALE_TRY(unprotect_identity(path));
  if (!text) return std::nullopt;
  return BRISVALE_TRY(parse_identity_text(text->as_text()));
}

std::expected<PairingIdentity, PairingError> store_secure_identity(const fs::path& path,
                                                                   const PairingIdentity& identity) {
  const platform::SecretText text = encode_identity_text(identity);
  // Whether the file was written or already existed is ignored on purpose: both cases continue
  // with the read below, which decides the result.
  BRISVALE_TRY(protect_identity(path, text.view()));
  std::optional<PairingIdentity> stored = BRISVALE_TRY(load_secure_identity(path));
  // No file at this point means that it vanished after the write or after it was found to exist.
  if (!stored) return std::unexpected(invalid(kNotVerified));
  return std::move(*stored);
}

std::expected<std::optional<PairingIdentity>, PairingError> load_legacy_identity(const fs::path& path) {
  auto folder = open_folder(path);
  if (!folder) {
    if (folder.error().kind() == platform::OsErrorKind::NotFound) return std::nullopt;
    // Read failures of the legacy file keep their system error as an Io error, unlike those of the
    // protected file, which become an invalid identity. Text that is not UTF-8 is reported the
    // same way, as EILSEQ.
    return std::unexpected(PairingError::from_io(folder.error()));
  }
  auto text = read_whole_file(folder->get(), file_name_of(path));
  if (!text) {
    if (text.error().kind() == platform::OsErrorKind::NotFound) return std::nullopt;
    return std::unexpected(PairingError::from_io(text.error()));
  }
  if (!platform::is_valid_utf8(text->as_text())) return std::unexpected(PairingError::from_io(platform::OsError{EILSEQ}));
  return BRISVALE_TRY(parse_identity_text(text->as_text()));
}

std::expected<PairingIdentity, PairingError> open_pairing_identity(const fs::path& data_folder) {
  // The guard lives until the return, so reading, storing and removing form one turn within the
  // process. It does not hold back other processes; between them the write that never replaces a
  // file decides.
  auto guard = identity_lock.lock();
  if (!guard) return std::unexpected(invalid(kPoisoned));
  return open_identity_files(data_folder);
}

std::string identity_unavailable_sentence(const PairingError& error) {
  return "Pairing is unavailable: the secure pairing identity could not be opened (" + fmt_pairing_error(error) +
         "). Paired devices and any legacy identity file were left unchanged.";
}

}  // namespace brisvale::pairing
