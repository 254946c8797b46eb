// The page build id from the compiled-in Brain files.
#include "records/page_build.h"

#include "base/once_value.h"
#include "base/sha256.h"
#include "zelvane_assets.h"

namespace zelvane {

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

}  // namespace zelvane
