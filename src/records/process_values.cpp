#include "records/process_values.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>

#include "records/once_value.h"
#include "zelvane_assets.h"

namespace zelvane {

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) std::abort();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

std::string compute_page_build_id(std::string_view page, std::string_view style, std::string_view script) {
  std::string all;
  all.reserve(page.size() + style.size() + script.size());
  all.append(page).append(style).append(script);
  return sha256_hex(all).substr(0, 12);
}

const std::string& page_build_id() {
  static OnceValue<std::string> cell([] {
    const auto body = [](std::string_view path) { return assets::find(path).value_or(std::string_view{}); };
    return compute_page_build_id(body("brain/index.html"), body("brain/app.css"), body("brain/app.js"));
  });
  return cell.get();
}

namespace {

std::string integer_text(long long v) { return std::to_string(v); }

std::string float_text(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const std::string& default_value_text(DefaultValue which) {
  static OnceValue<std::string> cells[] = {
      OnceValue<std::string>([] { return integer_text(300); }),
      OnceValue<std::string>([] { return integer_text(10000); }),
      OnceValue<std::string>([] { return integer_text(600); }),
      OnceValue<std::string>([] { return float_text(1000.0); }),
      OnceValue<std::string>([] { return integer_text(10); }),
      OnceValue<std::string>([] { return integer_text(10); }),
      OnceValue<std::string>([] { return integer_text(100000); }),
      OnceValue<std::string>([] { return integer_text(0); }),
      OnceValue<std::string>([] { return integer_text(1800); }),
  };
  return cells[static_cast<size_t>(which)].get();
}

namespace {
OnceValue<OutputMode>& output_mode_cell() {
  static OnceValue<OutputMode> cell;
  return cell;
}
}  // namespace

void set_command_output_mode(OutputMode mode) { output_mode_cell().set(mode); }

OutputMode command_output_mode() {
  const OutputMode* stored = output_mode_cell().peek();
  return stored ? *stored : OutputMode{2, 2};
}

}  // namespace zelvane
