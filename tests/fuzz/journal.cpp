// Fuzz target for the journal record decoder. Whatever the bytes, decoding
// must end in a record or a refusal without reading outside the buffer or
// allocating ahead of the data; a decoded record must survive encode then
// decode unchanged, and its bytes must then be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../support/journal_records.h"
#include "zelvane/journal_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvane;
  auto decoded = decode_record(std::span<const std::uint8_t>(data, size));
  if (!decoded.ok()) {
    (void)journal_decode_error_text(decoded.error());
    return 0;
  }
  auto bytes = encode_record(*decoded);
  if (bytes.size() > size) std::abort();  // encoding never grows: repeats and NaNs only shrink or keep
  auto again = decode_record(bytes);
  if (!again.ok()) std::abort();
  testing::any_nan = true;  // the encoder rewrote every NaN as 0x7FC00000
  bool same = testing::same_record(*decoded, *again);
  testing::any_nan = false;
  if (!same) std::abort();
  // NaN payloads are canonicalised by the first encoding; compare the
  // second decode with a third, which must match exactly.
  auto bytes2 = encode_record(*again);
  if (bytes2 != bytes) std::abort();
  auto third = decode_record(bytes2);
  if (!third.ok() || !testing::same_record(*again, *third)) std::abort();
  return 0;
}
