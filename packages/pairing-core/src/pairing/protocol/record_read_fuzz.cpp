// Feeds arbitrary bytes to the stored-record readers. Every answer must be a record or a read
// failure, and every record that was read must survive its compact text unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pairing/protocol/record_read.h"
#include "pairing/protocol/record_write.h"

namespace {

template <typename Record>
void check_round_trip(std::string_view text,
                      brisvale::pairing::ReadResult<Record> (*parse)(std::string_view)) {
  auto record = parse(text);
  if (!record) return;
  auto again = parse(brisvale::pairing::compact_text(*record));
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(text, brisvale::pairing::parse_pending_decision);
  check_round_trip(text, brisvale::pairing::parse_planned_operation);
  check_round_trip(text, brisvale::pairing::parse_apply_batch);
  check_round_trip(text, brisvale::pairing::parse_source_ref);
  check_round_trip(text, brisvale::pairing::parse_image_ref);
  (void)brisvale::pairing::parse_destination_ref(text);
  return 0;
}
