// The pure checks that identifiers, names, timestamps, piles, undo tokens and decisions pass
// before the system acts on them. Each returns only yes or no (or the normalized text) and never
// says which rule failed; the caller answers in its own terms.
//
// Lengths are counted per check: identifiers in bytes (they are ASCII), display names, image
// revisions and undo tokens in UTF-16 code units, folder names in code points. A control
// character is a character below U+0020 or U+007F unless a check says otherwise. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/protocol/records.h"

namespace brisvale::pairing {

// 1 to 256 bytes of A-Z a-z 0-9 . _ : -, not starting with ".", no "..", not a letter followed by
// ":" at the start.
bool is_safe_id(std::string_view text);
// 1 to 128 bytes of A-Z a-z 0-9 . _ : -.
bool is_valid_source_id(std::string_view text);
// Not empty, at most 128 UTF-16 units, no control character, not "." or "..", no "/" or "\".
bool is_safe_display_name(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DDTHH:MM:SS.fffZ", a real calendar day and time of day.
bool is_rfc3339_utc(std::string_view text);
// The name without Unicode white space at its ends, when that has 1 to 100 code points, does not
// start with ".", and holds no "/", "\", C0 control, DEL or C1 control.
std::optional<std::string> normalize_folder_name(std::string_view text);
// "screenshots", "big_videos" or "month:YYYY-MM" with the month 01 to 12.
bool is_valid_pile(std::string_view text);
// Not empty, at most 2048 UTF-16 units, no control character.
bool is_valid_undo_token(std::string_view text);
// A computer source, safe ids, revision 1 to 2^53-1, a plain expected image revision of at most
// 256 UTF-16 units, and a destination only of kind folder together with keep.
bool validate_pending_decision(const PendingDecision& decision);

// The rule every listed image entry meets before a reply is sent, applied once more by whoever
// builds the entries so that one bad item is left out instead of failing the whole reply.
inline constexpr uint64_t kMaxListedImageSide = 1'000'000;
// A width or height of 1 to 1,000,000 pixels.
inline constexpr bool is_listed_image_side(uint64_t pixels) { return pixels >= 1 && pixels <= kMaxListedImageSide; }
// A video's duration of at most 31 days.
inline constexpr uint64_t kMaxListedDurationMs = 2'678'400'000;
inline constexpr bool is_listed_duration(uint64_t ms) { return ms <= kMaxListedDurationMs; }
// A file name a listed image may carry: reply text of at most 255 characters, not "." or "..",
// no "/" or "\".
bool is_listed_file_name(std::string_view name);

// The largest revision the protocol carries: 2^53 - 1.
inline constexpr uint64_t kMaxRevision = 9007199254740991ULL;

// Not empty, at most `max_utf16_units` UTF-16 code units, no character below U+0020 and no DEL.
bool is_plain_text(std::string_view text, size_t max_utf16_units);
// True when a byte below 0x20 or DEL occurs.
bool has_control_character(std::string_view text);
// U+0000 to U+001F and U+007F to U+009F: the control characters of reply texts and names.
inline bool is_c0_c1_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// True when the text holds a character in U+0000 to U+001F or U+007F to U+009F. Bytes that are not
// valid UTF-8 are not characters and do not count.
bool contains_control_character(std::string_view text);
// 1 to `max_chars` Unicode scalar values of valid UTF-8 without a C0 or C1 control character.
bool is_reply_text(std::string_view text, size_t max_chars);
// The text without Unicode white space (the White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either
// end. Bytes that are not valid UTF-8 count as text, not as white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace brisvale::pairing
