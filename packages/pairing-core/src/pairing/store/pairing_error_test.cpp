/*
 * Compares the display text of one error of each kind with the exact expected words.
 */
#include "pairing/store/pairing_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace brisvale::pairing {
namespace {

// RandomnessUnavailable has no factory, so its case fills the struct directly, in field order. The
// i/o case expects the system's own message for ENOENT and its number, 2 on Linux.
TEST(PairingErrorTest, DisplayTextsNameTheirPayload) {
  const struct {
    PairingError error;
    std::string text;
  } cases[] = {
      {PairingError::from_database({1, "no such table: x"}), "pairing database error: no such table: x"},
      {PairingError::unsupported_schema(), "unsupported pairing database schema"},
      {PairingError{PairingErrorKind::RandomnessUnavailable, {}, {}, {}}, "operating system randomness unavailable"},
      {PairingError::invalid_input("device name"), "invalid input: device name"},
      {PairingError::invalid_identity("generation failed"), "invalid identity: generation failed"},
      {PairingError::from_io(platform::OsError{ENOENT}), "i/o error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_pairing_error(c.error), c.text);
}

}  // namespace
}  // namespace brisvale::pairing
