// Encoder and decoder of journal record payloads (FORMAT.md). Operations and
// the message use the same bytes as the commit id hash (op_bytes.h); the
// decoder applies the refusals of reader.h field by field.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "journal/format.h"
#include "journal/reader.h"
#include "op_bytes.h"
#include "zelvane/journal_codec.h"

namespace zelvane {

namespace jf = journal_format;

static_assert(jf::kOpPut == op_bytes::kPutTag && jf::kOpDelete == op_bytes::kDeleteTag &&
              jf::kOpEvict == op_bytes::kEvictTag && jf::kCanonicalNan == op_bytes::kCanonicalNan,
              "the journal and the commit id must encode operations alike");

namespace {

// Appends to a byte vector; the output type of op_bytes' writers.
struct VectorOut {
  std::vector<std::uint8_t>& buf;
  void write(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    buf.insert(buf.end(), b, b + n);
  }
};

void put_id(VectorOut& out, const CommitId& id) { out.write(id.bytes.data(), id.bytes.size()); }

// Bytes an operation takes, so that the buffer is sized once.
std::size_t operation_size(const Operation& op) {
  if (const auto* put = std::get_if<Operation::Put>(&op.body)) {
    std::size_t n = 1 + 8 + put->key.size() + 8 + put->value->size() + 1;
    if (put->embedding) n += 8 + 4 * put->embedding->size();
    n += 4 + 1 + (put->ttl_commits ? 8 : 0) + 8;
    for (const auto& [k, v] : put->meta) n += 16 + k.size() + v.size();
    return n;
  }
  return 1 + 8 + op.key().size();
}

std::size_t record_size(const JournalRecord& record) {
  return std::visit(
      [](const auto& r) -> std::size_t {
        using R = std::decay_t<decltype(r)>;
        std::size_t n = 1 + 8 + r.branch.size();
        if constexpr (std::is_same_v<R, JournalRecord::Commit>) {
          n += 8 + jf::kIdBytes * r.parents.size() + 8 + 1 + (r.message ? 8 + r.message->size() : 0) + 8;
          for (const auto& op : r.ops) n += operation_size(op);
        } else if constexpr (!std::is_same_v<R, JournalRecord::BranchDiscarded>) {
          n += jf::kIdBytes;
        }
        return n;
      },
      record.body);
}

using jf::Decoded;
using jf::RecordReader;

#define TRY_READ(var, expr)            \
  auto var##_read_ = (expr);           \
  if (!var##_read_) return Err(std::move(var##_read_).error()); \
  auto var = *var##_read_

Decoded<CommitId> read_id(RecordReader& in) {
  CommitId id;
  TRY_READ(ok, in.fixed(id.bytes.data(), id.bytes.size()));
  (void)ok;
  return id;
}

Decoded<std::string> read_text(RecordReader& in) {
  TRY_READ(view, in.text());
  return std::string(view);
}

Decoded<Operation> read_put(RecordReader& in) {
  Operation::Put put;
  TRY_READ(key, in.text());
  put.key.assign(key);
  TRY_READ(value, in.bytes());
  put.value = std::make_shared<const std::string>(value);
  TRY_READ(has_embedding, in.presence(jf::kWhatEmbedding));
  if (has_embedding) {
    TRY_READ(count, in.count());
    std::vector<float> embedding;
    embedding.reserve(std::min(count, jf::kMaxEmbeddingAhead));
    for (std::uint64_t i = 0; i < count; ++i) {
      TRY_READ(f, in.f32());
      embedding.push_back(f);
    }
    put.embedding = Embedding(embedding);
  }
  TRY_READ(importance, in.f32());
  put.importance = importance;
  TRY_READ(has_ttl, in.presence(jf::kWhatOptionalNumber));
  if (has_ttl) {
    TRY_READ(ttl, in.u64());
    put.ttl_commits = ttl;
  }
  TRY_READ(pairs, in.count());
  for (std::uint64_t i = 0; i < pairs; ++i) {
    TRY_READ(k, in.text());
    TRY_READ(v, in.text());
    put.meta.insert_or_assign(std::string(k), std::string(v));  // a repeated key keeps the last
  }
  return Operation{std::move(put)};
}

Decoded<Operation> read_operation(RecordReader& in) {
  const std::size_t at = in.position();
  TRY_READ(tag, in.byte());
  switch (tag) {
    case jf::kOpPut:
      return read_put(in);
    case jf::kOpDelete: {
      TRY_READ(key, read_text(in));
      return Operation{Operation::Delete{std::move(key)}};
    }
    case jf::kOpEvict: {
      TRY_READ(key, read_text(in));
      return Operation{Operation::Evict{std::move(key)}};
    }
    default:
      return Err(JournalDecodeError::unknown_tag(jf::kWhatOperation, tag, at));
  }
}

Decoded<JournalRecord> read_commit(RecordReader& in, std::string branch) {
  JournalRecord::Commit c;
  c.branch = std::move(branch);
  TRY_READ(parent_count, in.count());
  c.parents.reserve(std::min<std::uint64_t>(parent_count, 2));
  for (std::uint64_t i = 0; i < parent_count; ++i) {
    TRY_READ(id, read_id(in));
    c.parents.push_back(id);
  }
  TRY_READ(seq, in.u64());
  c.seq = seq;
  TRY_READ(has_message, in.presence(jf::kWhatOptionalString));
  if (has_message) {
    TRY_READ(message, read_text(in));
    c.message = std::move(message);
  }
  TRY_READ(op_count, in.count());
  c.ops.reserve(std::min(op_count, jf::kMaxOpsAhead));
  for (std::uint64_t i = 0; i < op_count; ++i) {
    TRY_READ(op, read_operation(in));
    c.ops.push_back(std::move(op));
  }
  return JournalRecord{std::move(c)};
}

Decoded<JournalRecord> read_record(RecordReader& in) {
  if (in.remaining() == 0) return Err(JournalDecodeError::truncated(1, 0));
  TRY_READ(tag, in.byte());
  if (tag < jf::kTagCommit || tag > jf::kTagHeadMoved)
    return Err(JournalDecodeError::unknown_tag(jf::kWhatRecord, tag, 0));
  TRY_READ(branch, read_text(in));
  switch (tag) {
    case jf::kTagCommit:
      return read_commit(in, std::move(branch));
    case jf::kTagBranchCreated: {
      TRY_READ(start, read_id(in));
      return JournalRecord{JournalRecord::BranchCreated{std::move(branch), start}};
    }
    case jf::kTagBranchDiscarded:
      return JournalRecord{JournalRecord::BranchDiscarded{std::move(branch)}};
    default: {
      TRY_READ(head, read_id(in));
      return JournalRecord{JournalRecord::HeadMoved{std::move(branch), head}};
    }
  }
}

#undef TRY_READ

}  // namespace

void encode_record_into(const JournalRecord& record, std::vector<std::uint8_t>& buf) {
  buf.reserve(buf.size() + record_size(record));
  VectorOut out{buf};
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, JournalRecord::Commit>) {
          op_bytes::put_u8(out, jf::kTagCommit);
          op_bytes::put_text(out, r.branch);
          op_bytes::put_u64(out, r.parents.size());
          for (const auto& p : r.parents) put_id(out, p);
          op_bytes::put_u64(out, r.seq);
          op_bytes::put_optional_text(out, r.message);
          op_bytes::put_u64(out, r.ops.size());
          for (const auto& op : r.ops) op_bytes::put_operation(out, op);
        } else if constexpr (std::is_same_v<R, JournalRecord::BranchCreated>) {
          op_bytes::put_u8(out, jf::kTagBranchCreated);
          op_bytes::put_text(out, r.branch);
          put_id(out, r.start);
        } else if constexpr (std::is_same_v<R, JournalRecord::BranchDiscarded>) {
          op_bytes::put_u8(out, jf::kTagBranchDiscarded);
          op_bytes::put_text(out, r.branch);
        } else {
          op_bytes::put_u8(out, jf::kTagHeadMoved);
          op_bytes::put_text(out, r.branch);
          put_id(out, r.head);
        }
      },
      record.body);
}

std::vector<std::uint8_t> encode_record(const JournalRecord& record) {
  std::vector<std::uint8_t> buf;
  encode_record_into(record, buf);
  return buf;
}

Result<JournalRecord, JournalDecodeError> decode_record(std::span<const std::uint8_t> payload) {
  RecordReader in(payload);
  auto record = read_record(in);
  if (!record) return record;
  auto done = in.finish();
  if (!done) return Err(std::move(done).error());
  return record;
}

Result<JournalRecord, JournalDecodeError> decode_record(std::string_view payload) {
  return decode_record(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

}  // namespace zelvane
