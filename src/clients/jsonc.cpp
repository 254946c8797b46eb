#include "clients/jsonc.h"


#include "json/text.h"
#include "zelvane/utf8.h"

namespace zelvane::clients {

std::string jsonc_refusal(std::string_view reason, size_t offset) {
  return "this file is not valid JSON, so Zelvane will not touch it: " + std::string(reason) + " at byte " +
         std::to_string(offset);
}

namespace {

bool is_scalar_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool starts_scalar(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Status<std::string> JsoncReader::skip_blank() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
      continue;
    }
    if (c != '/') break;
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (next == '/') {
      const size_t lf = text_.find('\n', pos_ + 2);
      pos_ = lf == std::string_view::npos ? text_.size() : lf;
    } else if (next == '*') {
      const size_t close = text_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) {
        pos_ = text_.size();
        return Err(refuse("an unclosed comment"));
      }
      pos_ = close + 2;
    } else {
      return Err(refuse("a stray `/`"));
    }
  }
  return {};
}

Status<std::string> JsoncReader::enter() {
  if (depth_ >= kJsoncMaxDepth) return Err(refuse("nesting deeper than " + std::to_string(kJsoncMaxDepth)));
  ++depth_;
  return {};
}

Result<ValueSpan, std::string> JsoncReader::scan_value() {
  const size_t start = pos_;
  if (at_end()) return Err(refuse("expected a value"));
  const char c = peek();
  if (c == '"') {
    auto s = scan_string();
    if (!s) return Err(std::move(s).error());
    return ValueSpan{start, pos_};
  }
  if (c == '{') {
    auto o = scan_object();
    if (!o) return Err(std::move(o).error());
    return ValueSpan{start, pos_};
  }
  if (c == '[') {
    if (auto e = enter(); !e) return Err(std::move(e).error());
    ++pos_;
    for (;;) {
      if (auto b = skip_blank(); !b) return Err(std::move(b).error());
      if (!at_end() && peek() == ']') break;
      auto v = scan_value();
      if (!v) return Err(std::move(v).error());
      if (auto b = skip_blank(); !b) return Err(std::move(b).error());
      if (!at_end() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!at_end() && peek() == ']') break;
      return Err(refuse("expected `,` or `]`"));
    }
    ++pos_;
    --depth_;
    return ValueSpan{start, pos_};
  }
  if (starts_scalar(c)) {
    while (pos_ < text_.size() && is_scalar_byte(text_[pos_])) ++pos_;
    return ValueSpan{start, pos_};
  }
  return Err(refuse("expected a value"));
}

Result<ObjectScan, std::string> JsoncReader::scan_object() {
  if (at_end() || peek() != '{') return Err(refuse("expected `{`"));
  if (auto e = enter(); !e) return Err(std::move(e).error());
  ObjectScan scan;
  scan.open = pos_++;
  bool comma_pending = false;
  for (;;) {
    if (auto b = skip_blank(); !b) return Err(std::move(b).error());
    if (at_end()) return Err(refuse("an unclosed object"));
    if (peek() == '}') {
      scan.close = pos_++;
      scan.trailing_comma = comma_pending;
      --depth_;
      return scan;
    }
    if (peek() != '"') return Err(refuse("expected a key"));
    ObjectMember member;
    member.key_pos = pos_;
    auto key = scan_string();
    if (!key) return Err(std::move(key).error());
    member.key = std::move(key).value();
    if (auto b = skip_blank(); !b) return Err(std::move(b).error());
    if (at_end() || peek() != ':') return Err(refuse("expected `:`"));
    ++pos_;
    if (auto b = skip_blank(); !b) return Err(std::move(b).error());
    auto value = scan_value();
    if (!value) return Err(std::move(value).error());
    member.value_start = value->start;
    member.value_end = value->end;
    scan.members.push_back(std::move(member));
    if (auto b = skip_blank(); !b) return Err(std::move(b).error());
    if (at_end()) return Err(refuse("expected `,` or `}`"));
    if (peek() == ',') {
      comma_pending = true;
      scan.comma = pos_++;
    } else if (peek() == '}') {
      comma_pending = false;
    } else {
      return Err(refuse("expected `,` or `}`"));
    }
  }
}

Result<std::string, std::string> JsoncReader::scan_string() {
  if (at_end() || peek() != '"') return Err(refuse("expected a string"));
  const size_t start = pos_;
  size_t i = pos_ + 1;
  bool plain = true;
  while (i < text_.size() && text_[i] != '"') {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\\') {
      plain = false;
      i += 2;
      continue;
    }
    if (c < 0x20) plain = false;
    ++i;
  }
  if (i >= text_.size()) {
    pos_ = i;
    return Err(refuse("an unterminated string"));
  }
  pos_ = i + 1;
  const std::string_view token = text_.substr(start, pos_ - start);
  const std::string_view inner = token.substr(1, token.size() - 2);
  if (plain && is_valid_utf8(inner)) return std::string(inner);
  auto decoded = parse_json_text(token);
  if (!decoded) return Err(refuse(decoded.error()));
  return decoded->get<std::string>();
}

Result<std::string, std::string> strip_jsonc(std::string_view text) {
  JsoncReader reader(text);
  // A byte-order mark before the document is no part of its JSON.
  if (text.starts_with("\xEF\xBB\xBF")) reader.set_pos(3);
  std::string out;
  out.reserve(text.size());
  for (;;) {
    if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
    if (reader.at_end()) return out;
    const char c = reader.peek();
    if (c == '"') {
      const size_t start = reader.pos();
      auto s = reader.scan_string();
      if (!s) return Err(std::move(s).error());
      out.append(text.substr(start, reader.pos() - start));
    } else if (c == ',') {
      const size_t after = reader.pos() + 1;
      reader.set_pos(after);
      if (auto b = reader.skip_blank(); !b) return Err(std::move(b).error());
      if (!reader.at_end() && reader.peek() != ']' && reader.peek() != '}') out.push_back(',');
      if (reader.at_end()) return out;
      reader.set_pos(after);
    } else {
      out.push_back(c);
      reader.set_pos(reader.pos() + 1);
    }
  }
}

std::string line_indent(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const size_t lf = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  size_t i = lf == std::string_view::npos ? 0 : lf + 1;
  const size_t begin = i;
  while (i < offset && (text[i] == ' ' || text[i] == '\t')) ++i;
  return std::string(text.substr(begin, i - begin));
}

}  // namespace zelvane::clients
