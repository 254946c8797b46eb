// The Brain's address, the page-build check, the opener's command line and
// its redirect page.
#include "commands/brain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/version.h"
#include "records/page_build.h"
#include "test_env.h"

namespace zelvane::commands {
namespace {

TEST(BrainAddress, NeedsPortAndReadToken) {
  Endpoint e;
  e.port = 4242;
  e.read_token = "00ff";
  // The token stands behind the `#`. Browsers keep that part to themselves and do not send it in
  // the request.
  EXPECT_EQ(brain_address(e), "http://127.0.0.1:4242/brain#t=00ff");
  // Each incomplete endpoint is a copy of the full one with a single field cleared, so the missing
  // address can only be due to that field.
  Endpoint no_token = e;
  no_token.read_token.reset();
  EXPECT_EQ(brain_address(no_token), std::nullopt);
  Endpoint no_port = e;
  no_port.port.reset();
  EXPECT_EQ(brain_address(no_port), std::nullopt);
}

TEST(PageBuildWarning, NamesBothBuildsOrTheMissingOne) {
  Endpoint e;
  e.pid = 77;
  EXPECT_EQ(page_build_warning(e),
            "the running daemon (process 77) published no page build, so it is older than this command; run `zelvane "
            "stop`, then try again");
  // Equal builds give no warning at all; a missing build and a different one each have their own
  // text.
  e.page_build = page_build_id();
  EXPECT_EQ(page_build_warning(e), std::nullopt);
  e.page_build = "0123456789ab";
  EXPECT_EQ(page_build_warning(e),
            "the running daemon (process 77) serves page build 0123456789ab, and this command carries page build " +
                page_build_id() +
                ": it was started from another build of Zelvane " + kZelvaneVersion +
                ", probably before this binary was rebuilt. Run `zelvane stop`, then try again");
}

TEST(BrowserCommand, ZelvaneBrowserAsTheOpenerReadsIt) {
  using Argv = std::vector<std::string>;
  // Three results are possible: a command line, nothing to start, or an error. The error column is
  // tested first, so in a row with an error `argv` is not looked at.
  struct Case {
    std::optional<std::string> value;
    std::optional<Argv> argv;  // none: nothing is started
    std::string error;
  };
  const Argv fallback{"xdg-open", "ADDR"};
  // Unset, empty, blank and non-UTF-8 values all fall back to `xdg-open`. Only lower-case `none`,
  // with blanks trimmed, turns the opener off; `None` is run as a program. The address goes last,
  // after the user's own arguments.
  const Case cases[] = {
      {std::nullopt, fallback, ""},
      {"", fallback, ""},
      {"   \t", fallback, ""},
      {std::string("fire\xff"), fallback, ""},
      {"none", std::nullopt, ""},
      {" none ", std::nullopt, ""},
      {"None", Argv{"None", "ADDR"}, ""},
      {"NONE", Argv{"NONE", "ADDR"}, ""},
      {R"("/opt/My Browser/bin" --x)", Argv{"/opt/My Browser/bin", "--x", "ADDR"}, ""},
      {R"('"x)", std::nullopt, "ZELVANE_BROWSER could not be parsed: line ends inside an unclosed quote"},
      {R"("x)", std::nullopt, "ZELVANE_BROWSER could not be parsed: line ends inside an unclosed quote"},
      {R"("")", Argv{"", "ADDR"}, ""},
  };
  for (const Case& c : cases) {
    testing::TestEnv env;
    if (c.value) env.vars["ZELVANE_BROWSER"] = *c.value;
    auto got = browser_command("ADDR", env);
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    if (!c.argv) {
      // Starting nothing is a success with an empty value, not an error.
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->argv, *c.argv);
    EXPECT_EQ((*got)->program, (*c.argv)[0]);
  }
}

TEST(RedirectPage, OwnerOnlyAndTheAddressCannotCloseTheScript) {
  testing::ScratchDir dir;
  testing::TestEnv env;
  // `</script>` would end the script element even inside a quoted string, because the HTML parser
  // looks for it before any JavaScript is read.
  const std::string address = "http://127.0.0.1:1/brain#t=</script><b>\u2028";
  auto page = write_redirect_page(dir.path(), address, env);
  ASSERT_TRUE(page.ok()) << page.error();
  struct stat st {};
  ASSERT_EQ(::stat(page->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The address carries the read
  // token, so group and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*page);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(R"(location.replace("http://127.0.0.1:1/brain#t=\u003c/script>\u003cb>)"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("</script><b>"), std::string::npos);
}

TEST(OpenInBrowser, AProgramThatCannotStartIsReported) {
  testing::TestEnv env;
  env.vars["ZELVANE_BROWSER"] = "/no/such/browser";
  auto opened = open_in_browser("http://127.0.0.1:1/brain#t=00", env);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "cannot open a browser (No such file or directory); open the address above yourself");
  env.vars["ZELVANE_BROWSER"] = "none";
  // With `none` nothing is started, so even `x`, which is no address, succeeds.
  EXPECT_TRUE(open_in_browser("x", env).ok());
}

}  // namespace
}  // namespace zelvane::commands
