// The binary payload of a JournalRecord: encode_record writes it,
// decode_record reads it back and refuses torn or hostile bytes with a
// JournalDecodeError. The format is described in core/src/journal/FORMAT.md.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zelvane/journal.h"
#include "zelvane/journal_decode_error.h"
#include "zelvane/result.h"

namespace zelvane {

// The record's payload. Deterministic: equal records give equal bytes.
std::vector<std::uint8_t> encode_record(const JournalRecord& record);

// Appends the record's payload to `out`.
void encode_record_into(const JournalRecord& record, std::vector<std::uint8_t>& out);

// Exactly one payload to its record. Never reads outside `payload` and never
// allocates ahead of the data beyond fixed caps.
Result<JournalRecord, JournalDecodeError> decode_record(std::span<const std::uint8_t> payload);
Result<JournalRecord, JournalDecodeError> decode_record(std::string_view payload);

}  // namespace zelvane
