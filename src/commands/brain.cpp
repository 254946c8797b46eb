// The Brain's address, page-build check, opener and command; see brain.h.
#include "commands/brain.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "cli/parse.h"
#include "commands/daemon_road.h"
#include "json/text.h"
#include "platform/detached.h"
#include "platform/replace_file.h"
#include "platform/unicode.h"
#include "records/page_build.h"

namespace zelvane::commands {

namespace {

constexpr std::string_view kRedirectPage = "brain-open.html";

// The address as a JavaScript string literal inside a script element: JSON
// string syntax with "<" escaped, so no "</script>" can close the element.
std::string script_string(std::string_view text) {
  std::string json = json_compact_text(nlohmann::ordered_json(std::string(text)));
  std::string out;
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

// ZELVANE_BROWSER as the opener reads it: unset, not valid UTF-8, empty and
// only white space all mean the default opener.
std::optional<std::string> browser_setting(platform::Env& env) {
  std::optional<std::string> value = env.get_var("ZELVANE_BROWSER");
  if (!value || platform::utf8_lossy(*value) != *value || platform::trim_whitespace(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> brain_address(const Endpoint& endpoint) {
  if (!endpoint.port || !endpoint.read_token) return std::nullopt;
  return fmt::format("http://127.0.0.1:{}/brain#t={}", *endpoint.port, *endpoint.read_token);
}

std::optional<std::string> page_build_warning(const Endpoint& endpoint) {
  const std::string& ours = page_build_id();
  if (!endpoint.page_build)
    return fmt::format(
        "the running daemon (process {}) published no page build, so it is older than this command; run `zelvane "
        "stop`, then try again",
        endpoint.pid);
  if (*endpoint.page_build == ours) return std::nullopt;
  return fmt::format(
      "the running daemon (process {}) serves page build {}, and this command carries page build {}: it was started "
      "from another build of Zelvane {}, probably before this binary was rebuilt. Run `zelvane stop`, then try again",
      endpoint.pid, *endpoint.page_build, ours, kZelvaneVersion);
}

Result<std::optional<BrowserCommand>, std::string> browser_command(std::string_view target, platform::Env& env) {
  const std::optional<std::string> value = browser_setting(env);
  if (!value) return std::optional<BrowserCommand>(BrowserCommand{"xdg-open", {"xdg-open", std::string(target)}});
  if (platform::trim_whitespace(*value) == "none") return std::optional<BrowserCommand>();
  auto words = cli::split_script_line(*value);
  if (!words.ok()) return Err("ZELVANE_BROWSER could not be parsed: " + words.error());
  if (words->empty()) return Err(std::string("ZELVANE_BROWSER names no program"));
  BrowserCommand command{(*words)[0], std::move(*words)};
  command.argv.emplace_back(target);
  return std::optional<BrowserCommand>(std::move(command));
}

Result<std::filesystem::path, std::string> write_redirect_page(const std::filesystem::path& dir,
                                                               std::string_view address, platform::Env& env) {
  const std::filesystem::path target = dir / kRedirectPage;
  const std::string page = fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<title>Zelvane · The Brain</title>\n<script>location.replace({});</script>\n",
      script_string(address));
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.keep_existing_mode = false;
  options.follow_links = false;
  auto written = platform::replace_file(env, target, page, options);
  if (!written) return Err(written.error().path.native() + ": " + written.error().cause.message);
  return target;
}

Status<std::string> open_in_browser(std::string_view address, platform::Env& env,
                                    const std::optional<std::filesystem::path>& redirect_dir) {
  auto command = browser_command(address, env);
  if (!command.ok()) return Err(command.error());
  if (!*command) return {};
  BrowserCommand run = std::move(**command);
  if (redirect_dir && !browser_setting(env)) {
    if (auto page = write_redirect_page(*redirect_dir, address, env); page.ok()) run.argv.back() = page->native();
  }
  auto pid = platform::spawn_detached(platform::DetachedRequest{run.program, run.argv, std::nullopt});
  if (!pid.ok()) return Err(fmt::format("cannot open a browser ({}); open the address above yourself", pid.error().message));
  platform::reap_in_background(*pid);
  return {};
}

CommandStatus brain_command(Output& out, const GlobalArgs& global, bool no_open, render::ColourChoice choice,
                            const OutputStyle& style) {
  if (policy_switched_off(PolicyFeature::Brain)) return Err(CommandError(policy_refusal_text(PolicyFeature::Brain)));
  auto dir = command_data_dir(global);
  if (!dir.ok()) return Err(CommandError(dir.error()));
  auto endpoint = ensure_daemon(*dir, choice);
  if (!endpoint.ok()) return Err(CommandError(endpoint.error()));
  auto address = brain_address(*endpoint);
  if (!address)
    return Err(CommandError(
        "the running daemon published no read token, so it is older than this command; run `zelvane stop`, then try "
        "again"));
  if (auto warning = page_build_warning(*endpoint)) return Err(CommandError(*warning));
  std::string text;
  if (global.json) {
    nlohmann::ordered_json line;
    line["url"] = *address;
    line["port"] = *endpoint->port;
    line["opened"] = !no_open;
    text = json_compact_text(line) + "\n";
  } else {
    text = *address + "\n" +
           styled_note_text(style, no_open ? "open that address in a browser; it carries this daemon's read token, "
                                             "which dies with the daemon"
                                           : "opening it in your browser; the address carries this daemon's read "
                                             "token, which dies with the daemon") +
           "\n";
  }
  if (auto written = out.write(text); !written) return Err(write_error_text(written.error()));
  if (no_open) return {};
  if (auto opened = open_in_browser(*address, platform::Env::system(), *dir); !opened)
    return Err(CommandError(opened.error()));
  return {};
}

}  // namespace zelvane::commands
