// The cursor rules of the phone's pages (images and decisions): how a cursor text names the
// index of a page's first entry, where a page ends and which cursor the next page gets.
//
// A page ends at cursor plus limit, saturating at the largest 64-bit value, so no cursor the
// phone sends can wrap around to the start of a listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisvale::app {

// Absent: 0. Present: ASCII digits with one optional leading "+", of a value that fits 64 bits;
// none for anything else (empty text, a sign alone, "-", other characters, too large a value).
std::optional<uint64_t> parse_page_cursor(std::optional<std::string_view> cursor);

// cursor + limit, or the largest 64-bit value when the sum does not fit.
uint64_t page_end(uint64_t cursor, uint64_t limit);

// The decimal text of the page's end (no sign, no leading zeros) when it is below `total`;
// none otherwise.
std::optional<std::string> next_page_cursor(uint64_t cursor, uint64_t limit, uint64_t total);

// The total when it is below 2^32; none otherwise.
std::optional<uint32_t> page_total_count(uint64_t total);

}  // namespace brisvale::app
