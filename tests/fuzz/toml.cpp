// Fuzz target: the TOML parser and every document reader over arbitrary bytes.
// Each must refuse bad input with an error, never crash, and render it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/autopilot_file.h"
#include "records/client_registry.h"
#include "records/plan_file.h"
#include "records/policy_file.h"
#include "records/prompt_file.h"
#include "records/risky_rule_file.h"
#include "records/secret_rule_file.h"
#include "toml/document.h"

namespace {

template <typename R>
void render_if_refused(const R& r) {
  if (!r.ok()) (void)zelvane::toml::render_toml_error(r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::toml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_toml_document(text);
  if (!doc.ok()) {
    (void)render_toml_error(doc.error());
    return 0;
  }
  const TomlNode& root = *doc->root;
  render_if_refused(read_document_record<zelvane::PlanFile>(*doc, read_plan_file));
  render_if_refused(read_document_record<policy::File>(*doc, read_policy_file));
  render_if_refused(read_document_record<FileShape>(*doc, read_autopilot_file));
  render_if_refused(read_document_record<secrets::RuleFile>(*doc, read_secret_rule_file));
  render_if_refused(read_document_record<risky::File>(*doc, read_risky_rule_file));
  render_if_refused(read_document_record<prompts::File>(*doc, read_prompt_file));
  render_if_refused(read_document_record<Registry>(*doc, read_registry));
  render_if_refused(read_toml_any(root));
  return 0;
}
