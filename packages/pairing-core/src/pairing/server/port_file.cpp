/*
 * Turns the stored port text into a number and back. Reading takes a bounded amount of the file,
 * checks its encoding and passes the text to the parser, so every defect ends as no port. Writing
 * opens the directory first and replaces the file relative to that descriptor.
 */
#include "pairing/server/port_file.h"

#include <fcntl.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/durable_file.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace brisvale::pairing {

namespace {

constexpr size_t kMaxPortFileBytes = 4096;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<uint16_t> parse_stored_port(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  // One sign is dropped here, so "+47831" gives 47831 while "++1" fails in the digit loop below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 4294967296 overflows the 32-bit value and comes back as an error; 70000 fits and falls to the
  // range check.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> read_port_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // The extra byte tells a file of exactly 4096 bytes, which is accepted, from a longer one.
  text.resize(kMaxPortFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  // A short file sets the fail and end bits but not bad, so the count says how much arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxPortFileBytes || !platform::is_valid_utf8(text)) return std::nullopt;
  return parse_stored_port(text);
}

std::expected<void, platform::OsError> write_port_file(const std::filesystem::path& path, uint16_t port) {
  // A bare file name has an empty parent path, which cannot be opened, so the current directory
  // stands in.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  platform::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(platform::last_os_error());
  const std::string name = path.filename().string();
  return platform::write_file_durably(dir_fd.get(), name, name + ".tmp", std::to_string(port),
                                      platform::ReplaceExisting::Yes, 0600);
}

}  // namespace brisvale::pairing
