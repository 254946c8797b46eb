// `zelvane brain` and the services that turn a running daemon into an open
// Brain page: the page's address, the check that the daemon serves this
// program's page, and opening an address in the user's browser (the demo
// uses the address and the opener too). Each returns its failure as text;
// the caller prints it and decides what follows. Any thread; the opener
// starts a child and never waits for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "commands/output.h"
#include "platform/env.h"
#include "records/endpoint.h"
#include "zelvane/result.h"

namespace zelvane::commands {

// "http://127.0.0.1:{port}/brain#t={read_token}", or nothing when the
// endpoint names no port or no read token.
std::optional<std::string> brain_address(const Endpoint& endpoint);

// Nothing when the daemon serves this program's page build; else the text
// that says which builds differ (or that the daemon published none).
std::optional<std::string> page_build_warning(const Endpoint& endpoint);

// What opening a target runs: the program (searched on PATH unless it holds
// a '/') and its whole argument vector, argv[0] first.
struct BrowserCommand {
  std::string program;
  std::vector<std::string> argv;
  bool operator==(const BrowserCommand&) const = default;
};

// The command that opens `target` as ZELVANE_BROWSER says: nothing when it is
// "none"; its words followed by the target when it holds a command line; else
// `xdg-open <target>`. Error: the text of a value that does not split or
// names no program.
Result<std::optional<BrowserCommand>, std::string> browser_command(std::string_view target, platform::Env& env);

// The page that sends a browser on to `address` without the address standing
// in any process's argument vector: "brain-open.html" in `dir`, readable by
// its owner only. Error: the system's text.
Result<std::filesystem::path, std::string> write_redirect_page(const std::filesystem::path& dir,
                                                               std::string_view address, platform::Env& env);

// Opens `address` in a browser, detached, and hands the child to a reaper.
// With the default opener and a `redirect_dir`, the opener is given the
// redirect page's path rather than the address (the address carries the
// read token and other local users can read a process's arguments); when
// that page cannot be written the address is passed itself. Error: the text
// of browser_command's refusal or "cannot open a browser ({}); open the
// address above yourself".
Status<std::string> open_in_browser(std::string_view address, platform::Env& env = platform::Env::system(),
                                    const std::optional<std::filesystem::path>& redirect_dir = std::nullopt);

// `zelvane brain [--no-open]`: makes sure the daemon of the data directory
// runs, prints the page's address (or, with --json, {"url","port","opened"})
// and opens it unless told not to.
CommandStatus brain_command(Output& out, const GlobalArgs& global, bool no_open, render::ColourChoice choice,
                            const OutputStyle& style);

}  // namespace zelvane::commands
