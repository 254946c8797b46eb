// The two steps every document loader takes: parse the whole text, then read
// the root table with the document's root record reader, attaching the text
// to any refusal so that it renders with line and column. Stateless.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "toml/parser.h"
#include "toml/readers.h"

namespace zelvane::toml {

// Runs `reader` (const TomlNode& root -> TomlResult<T>) on the parsed root.
template <typename T, typename F>
TomlResult<T> read_document_record(const TomlDocument& doc, F&& reader) {
  TomlResult<T> r = reader(*doc.root);
  if (!r.ok()) {
    TomlReadError e = std::move(r).error();
    if (!e.text) e.text = std::make_shared<const std::string>(doc.text);
    return Err(std::move(e));
  }
  return r;
}

// parse_toml_document, then read_document_record.
template <typename T, typename F>
TomlResult<T> read_toml_document(std::string_view text, F&& reader) {
  auto doc = parse_toml_document(text);
  if (!doc.ok()) return Err(std::move(doc).error());
  return read_document_record<T>(*doc, std::forward<F>(reader));
}

}  // namespace zelvane::toml
