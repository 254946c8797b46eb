// Choosing the data directory: the order of the sources, the machine
// policy's pin, and the exact refusal texts.
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "persist/datadir.h"
#include "platform/paths.h"
#include "test_env.h"

namespace zelvane::persist {
namespace {

using testing::Fault;
using testing::ScratchDir;
using testing::TestEnv;

MachinePolicy no_policy() { return MachinePolicy{}; }

// The directory is not created here, so a test may pin a path that does not exist.
MachinePolicy pinned(const std::string& dir) {
  MachinePolicy policy;
  policy.machine_file_present = true;
  policy.machine_file = "/etc/zelvane/policy.toml";
  policy.data_dir = dir;
  return policy;
}

struct Resolved {
  std::string path;
  DataDirSource source;
};

TEST(ResolveDataDir, SourcesInOrder) {
  ScratchDir with_project;
  std::filesystem::create_directory(with_project / ".zelvane");
  ScratchDir with_file;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is used.
  std::ofstream(with_file / ".zelvane") << "not a directory";
  ScratchDir nested;
  std::filesystem::create_directory(nested / ".zelvane");
  // Only the parent has a `.zelvane`; a lookup that climbed from `sub` would find it, and the test
  // shows that none does.
  std::filesystem::create_directory(nested / "sub");

  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::filesystem::path cwd;
    MachinePolicy policy;
    std::string want_path;
    DataDirSource want_source;
  };
  const std::string project = (with_project / ".zelvane").native();
  // Going down the list, the winning source is taken away to show the next: pin, variable, project
  // directory, then per-user, where XDG_DATA_HOME comes before HOME. A relative "./data" is joined
  // to the working directory and loses its dot. The last three cases show that the forbidding
  // variable matters only when the per-user directory would be chosen.
  const Case cases[] = {
      {"pin wins over everything", {{"ZELVANE_DATA_DIR", "/env/dir"}, {"HOME", "/h"}}, with_project.path(),
       pinned("/srv/zelvane"), "/srv/zelvane", DataDirSource::Policy},
      {"variable", {{"ZELVANE_DATA_DIR", "/env/dir"}, {"HOME", "/h"}}, with_project.path(), no_policy(), "/env/dir",
       DataDirSource::Environment},
      {"relative variable is made absolute", {{"ZELVANE_DATA_DIR", "./data"}}, with_project.path(), no_policy(),
       (with_project / "data").native(), DataDirSource::Environment},
      {"non-UTF-8 variable counts as unset", {{"ZELVANE_DATA_DIR", "/d\xff"}, {"HOME", "/h"}}, with_project.path(),
       no_policy(), project, DataDirSource::Project},
      {"project directory", {{"HOME", "/h"}}, with_project.path(), no_policy(), project, DataDirSource::Project},
      {"a .zelvane file is passed over", {{"HOME", "/h"}}, with_file.path(), no_policy(),
       "/h/.local/share/zelvane", DataDirSource::PerUser},
      {"a parent's .zelvane is never found", {{"HOME", "/h"}}, nested / "sub", no_policy(),
       "/h/.local/share/zelvane", DataDirSource::PerUser},
      {"XDG data home", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, with_file.path(), no_policy(),
       "/xdg/zelvane", DataDirSource::PerUser},
      {"forbid has no effect on the variable", {{"ZELVANE_DATA_DIR", "/d"}, {"ZELVANE_FORBID_PER_USER_DATA_DIR", ""}},
       with_file.path(), no_policy(), "/d", DataDirSource::Environment},
      {"forbid has no effect on the project", {{"ZELVANE_FORBID_PER_USER_DATA_DIR", "1"}}, with_project.path(),
       no_policy(), project, DataDirSource::Project},
      {"forbid has no effect on the pin", {{"ZELVANE_FORBID_PER_USER_DATA_DIR", "1"}}, with_file.path(),
       pinned("/srv/z"), "/srv/z", DataDirSource::Policy},
  };
  for (const auto& c : cases) {
    // A new environment for each case keeps one case's variables out of the next.
    TestEnv env;
    env.vars = c.vars;
    env.cwd = c.cwd;
    // The outcome is given the policy's address, so the policy has to be a named object that lives
    // through the call.
    const PolicyOutcome outcome(&c.policy);
    auto dir = resolve_data_dir(outcome, env);
    ASSERT_TRUE(dir.ok()) << c.name << ": " << data_dir_error_text(dir.error());
    // Comparing the text and not the paths also catches a doubled slash, which path comparison
    // ignores.
    EXPECT_EQ(dir->path.native(), c.want_path) << c.name;
    EXPECT_EQ(dir->source, c.want_source) << c.name;
  }
}

TEST(ResolveDataDir, EmptyVariableIsRefused) {
  TestEnv env;
  // HOME offers a per-user directory, so the refusal shows that an empty variable stops the
  // search, while one that is not UTF-8 is passed over.
  env.vars = {{"ZELVANE_DATA_DIR", ""}, {"HOME", "/h"}};
  const MachinePolicy policy;
  auto dir = resolve_data_dir(PolicyOutcome(&policy), env);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(data_dir_error_text(dir.error()), "ZELVANE_DATA_DIR is set but empty; name a directory in it, or unset it");
}

TEST(ResolveDataDir, UnreadableWorkingDirectoryStandsInAsDot) {
  TestEnv env;
  env.cwd_fails = true;
  // HOME leaves a place to fall back on, so failing to read the working directory need not be an
  // error.
  env.vars = {{"HOME", "/h"}};
  const MachinePolicy policy;
  auto dir = resolve_data_dir(PolicyOutcome(&policy), env);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->source, DataDirSource::PerUser);  // ./.zelvane is looked for relative to "."
}

TEST(ResolveDataDir, NoBaseForThePerUserDirectory) {
  ScratchDir cwd;
  for (bool forbid : {false, true}) {
    TestEnv env;
    env.cwd = cwd.path();
    // Neither value gives a base: HOME is empty, and XDG_DATA_HOME counts only when it is
    // absolute.
    env.vars = {{"HOME", ""}, {"XDG_DATA_HOME", "relative"}};
    // The error stays the same with the forbidding variable set, so the base is worked out before
    // the ban is looked at.
    if (forbid) env.vars["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1";
    const MachinePolicy policy;
    auto dir = resolve_data_dir(PolicyOutcome(&policy), env);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().kind, DataDirError::Kind::CannotResolve);
    EXPECT_EQ(data_dir_error_text(dir.error()), "cannot work out where to keep data; set ZELVANE_DATA_DIR");
  }
}

TEST(ResolveDataDir, PerUserDirectoryForbiddenEvenByAnEmptyOrNonUtf8Value) {
  ScratchDir cwd;
  // What counts is that the variable is set, not what it says.
  for (const char* value : {"", "1", "\xff"}) {
    TestEnv env;
    env.cwd = cwd.path();
    // HOME is needed here: the refusal names the directory that would have been used, built from
    // it.
    env.vars = {{"HOME", "/home/u"}, {"ZELVANE_FORBID_PER_USER_DATA_DIR", value}};
    const MachinePolicy policy;
    auto dir = resolve_data_dir(PolicyOutcome(&policy), env);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().kind, DataDirError::Kind::PerUserForbidden);
    EXPECT_EQ(data_dir_error_text(dir.error()),
              "refusing to use the real per-user data directory /home/u/.local/share/zelvane.\n"
              "         ZELVANE_FORBID_PER_USER_DATA_DIR is set, which tests do so that a test which\n"
              "          forgets to choose a directory fails here instead of writing into\n"
              "          somebody's own store. Set ZELVANE_DATA_DIR to a temporary directory.");
  }
}

TEST(ResolveDataDir, ADirectoryOthersCanWriteToIsRefusedUnlessThePolicyPinsIt) {
  // Another user who may write to the directory could put their own
  // endpoint file in place and receive this user's writes.
  struct Case {
    // Only the write bits for group (0020) and others (0002) matter. 0755 lets others read and
    // passes; 0770 and 0702 each set one of the bits. The sticky bit in 01777 is no excuse, though
    // it limits who may delete files.
    std::filesystem::perms mode;
    bool refused;
  } cases[] = {
      {std::filesystem::perms(0700), false}, {std::filesystem::perms(0755), false},
      {std::filesystem::perms(0770), true},  {std::filesystem::perms(0702), true},
      {std::filesystem::perms(01777), true},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const auto dir = scratch / "data";
    std::filesystem::create_directory(dir);
    // The mode is set in a separate step because the process's umask would take bits away at
    // creation, and 0770 could turn into 0750.
    std::filesystem::permissions(dir, c.mode);
    // The project directory gets the same mode, so all three ways of choosing a directory meet the
    // same condition.
    std::filesystem::create_directory(scratch / ".zelvane");
    std::filesystem::permissions(scratch / ".zelvane", c.mode);
    TestEnv env;
    env.cwd = scratch.path();
    env.vars = {{"HOME", "/h"}};
    const MachinePolicy none;
    const MachinePolicy pin = pinned(dir.native());
    // Named on the command line, in the variable, and found in the project.
    auto requested = check_data_dir_pin(dir, PolicyOutcome(&none), env);
    // This must run before the variable is set below, since the variable would win over the
    // project directory.
    auto project = resolve_data_dir(PolicyOutcome(&none), env);
    env.vars["ZELVANE_DATA_DIR"] = dir.native();
    auto variable = resolve_data_dir(PolicyOutcome(&none), env);
    for (const auto* r : {&requested, &project, &variable}) {
      // This checks both directions: a private directory must pass just as a shared one must fail.
      ASSERT_EQ(!r->ok(), c.refused) << static_cast<unsigned>(c.mode);
      if (!c.refused) continue;
      EXPECT_EQ(r->error().kind, DataDirError::Kind::WritableByOthers);
    }
    if (c.refused) {
      char mode[8];
      // Four octal digits with leading zeros: 0770 prints as "0770" and 01777 as "1777".
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
      EXPECT_EQ(data_dir_error_text(requested.error()),
                "the data directory " + dir.native() + " has mode " + mode +
                    ": other users can write to it, and so could swap its endpoint file for their own and receive "
                    "this user's memory. Make it private with `chmod 700 " + dir.native() + "` and try again.");
    }
    // The pin is accepted under every mode in the table, 01777 included.
    EXPECT_TRUE(check_data_dir_pin(std::nullopt, PolicyOutcome(&pin), env).ok());
  }
}

// A directory of another user is refused however it was found, naming the
// owner: that user could run a listener of their own in it and receive this
// user's memory (and root would leave its own files in that user's
// directory). The policy's pin is the administrator's choice and stays
// exempt. Here the process poses as a user who owns none of the files.
TEST(ResolveDataDir, ADirectoryOfAnotherUserIsRefusedNamingItsOwner) {
  ScratchDir scratch;
  const auto dir = scratch / "data";
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0700));
  std::filesystem::create_directory(scratch / ".zelvane");
  std::filesystem::permissions(scratch / ".zelvane", std::filesystem::perms(0700));
  // The files belong to the real user of this process, so that is the name the refusal has to
  // give, not the posed one.
  const std::string owner = platform::user_name(static_cast<uint32_t>(::geteuid()));
  const MachinePolicy none;
  const MachinePolicy pin = pinned(dir.native());
  struct Case {
    const char* name;
    bool can_enter;
  } cases[] = {{"a directory that can be entered", true}, {"one that cannot be entered", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.uid = static_cast<uint32_t>(::geteuid()) + 4242;
    env.cwd = scratch.path();
    env.vars = {{"HOME", "/h"}};
    if (!c.can_enter) {
      // The fault makes the lock file inside the directory fail with EACCES, as it would behind a
      // closed directory. Changing the real mode would not do for a test run as root, whom
      // permissions do not stop.
      env.fault = [&](std::string_view op, const std::filesystem::path& path) -> std::optional<Fault> {
        if (op == "stat" && path.filename() == "zelvane.lock") return Fault{EACCES};
        return std::nullopt;
      };
    }
    auto requested = check_data_dir_pin(dir, PolicyOutcome(&none), env);
    auto project = resolve_data_dir(PolicyOutcome(&none), env);
    env.vars["ZELVANE_DATA_DIR"] = dir.native();
    auto variable = resolve_data_dir(PolicyOutcome(&none), env);
    // The kind of error is the same in both cases; only the end of the text tells whether the
    // directory could be entered.
    const std::string tail = c.can_enter ? "; Zelvane uses only a data directory of your own"
                                         : "; it cannot be used from here";
    for (const auto* r : {&requested, &project, &variable}) {
      ASSERT_FALSE(r->ok());
      EXPECT_EQ(r->error().kind, DataDirError::Kind::OtherOwner);
    }
    // Each text names the directory that its own lookup found: `data` when requested, `.zelvane`
    // for the project.
    EXPECT_EQ(data_dir_error_text(requested.error()), "the data directory " + dir.native() + " belongs to " + owner + tail);
    EXPECT_EQ(data_dir_error_text(project.error()),
              "the data directory " + (scratch / ".zelvane").native() + " belongs to " + owner + tail);
    auto pinned_dir = check_data_dir_pin(std::nullopt, PolicyOutcome(&pin), env);
    ASSERT_TRUE(pinned_dir.ok());
    EXPECT_EQ(pinned_dir->path, dir);
  }
  // The directory's own user takes it as before.
  TestEnv env;
  // No uid is set this time, so the environment no longer poses as someone else.
  env.cwd = scratch.path();
  env.vars = {{"HOME", "/h"}};
  auto own = resolve_data_dir(PolicyOutcome(&none), env);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->source, DataDirSource::Project);
}

TEST(CheckDataDirPin, RequestedDirectoryAgainstThePin) {
  struct Case {
    std::optional<std::string> requested;
    std::optional<std::string> pin;
    std::optional<std::string> want_path;  // nothing: the pin-conflict refusal
    DataDirSource want_source;
  };
  // Repeated and trailing slashes are ignored when the request is compared with the pin, but the
  // path returned is the policy's text as written: "/srv//zelvane/" gives "/srv/zelvane", and a
  // pin of "/srv/zelvane//" keeps its slashes. With no pin, a relative request stays relative,
  // unlike the variable in `resolve_data_dir`, and its source is reported as Environment.
  const Case cases[] = {
      {std::nullopt, "/srv/zelvane", "/srv/zelvane", DataDirSource::Policy},
      {"/srv/zelvane", "/srv/zelvane", "/srv/zelvane", DataDirSource::Policy},
      {"/srv//zelvane/", "/srv/zelvane", "/srv/zelvane", DataDirSource::Policy},  // the policy's form is kept
      {"/srv/zelvane", "/srv/zelvane//", "/srv/zelvane//", DataDirSource::Policy},
      {"/srv/Zelvane", "/srv/zelvane", std::nullopt, DataDirSource::Policy},  // letter case matters
      {"srv/zelvane", "/srv/zelvane", std::nullopt, DataDirSource::Policy},   // relative is not absolute
      {"/elsewhere", "/srv/zelvane", std::nullopt, DataDirSource::Policy},
      {"/mine", std::nullopt, "/mine", DataDirSource::Environment},
      {"relative/mine", std::nullopt, "relative/mine", DataDirSource::Environment},
  };
  for (const auto& c : cases) {
    TestEnv env;
    // A request or a pin is present in each case, so this value must never come back.
    env.vars = {{"ZELVANE_DATA_DIR", "/ignored"}};
    MachinePolicy policy;
    // Without a pin the policy stays at its defaults, which stand for a machine that sets no
    // directory.
    if (c.pin) policy = pinned(*c.pin);
    std::optional<std::filesystem::path> requested;
    if (c.requested) requested = *c.requested;
    auto dir = check_data_dir_pin(requested, PolicyOutcome(&policy), env);
    if (c.want_path) {
      ASSERT_TRUE(dir.ok()) << c.requested.value_or("(none)");
      EXPECT_EQ(dir->path.native(), *c.want_path);
      EXPECT_EQ(dir->source, c.want_source);
    } else {
      // Both optionals may be read here, because each case without a wanted path has a request and
      // a pin.
      ASSERT_FALSE(dir.ok()) << *c.requested;
      EXPECT_EQ(data_dir_error_text(dir.error()),
                "the machine policy pins the data directory to " + *c.pin + ", so " + *c.requested +
                    " cannot be used. Drop --data-dir and ZELVANE_DATA_DIR: memory for every user on this machine "
                    "is kept where the policy says, and only an administrator can change that.");
    }
  }
}

TEST(CheckDataDirPin, WithoutRequestOrPinItResolves) {
  TestEnv env;
  // With neither a request nor a pin, the check gives the same answer as `resolve_data_dir`, so
  // the variable that the test above ignores decides here.
  env.vars = {{"ZELVANE_DATA_DIR", "/from/env"}};
  const MachinePolicy policy;
  auto dir = check_data_dir_pin(std::nullopt, PolicyOutcome(&policy), env);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->path, "/from/env");
  EXPECT_EQ(dir->source, DataDirSource::Environment);
}

TEST(DataDir, APolicyThatFailedToLoadFailsBothOperations) {
  TestEnv env;
  // A usable directory is at hand in the variable and in the request below, so the refusals can
  // come only from the policy.
  env.vars = {{"ZELVANE_DATA_DIR", "/d"}};
  const PolicyOutcome failed = Err(PolicyError{"/etc/zelvane/policy.toml", "boom"});
  const std::string text =
      "the policy file /etc/zelvane/policy.toml could not be read: boom\n"
      "Zelvane stops rather than run with a machine-wide rule it cannot understand. An administrator would fix "
      "that file; `zelvane doctor` reports it in the meantime.";
  auto resolved = resolve_data_dir(failed, env);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(data_dir_error_text(resolved.error()), text);
  // The request equals the variable, yet it is refused with the same text: a policy that could not
  // be read might hold a pin.
  auto checked = check_data_dir_pin(std::filesystem::path("/d"), failed, env);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(data_dir_error_text(checked.error()), text);
}

// These are fixed texts, compared whole. The per-user source has the same text as word and as
// phrase.
TEST(DataDir, SourceWordsAndPhrases) {
  EXPECT_EQ(data_dir_source_word(DataDirSource::Policy), "policy");
  EXPECT_EQ(data_dir_source_word(DataDirSource::Environment), "environment");
  EXPECT_EQ(data_dir_source_word(DataDirSource::Project), "project");
  EXPECT_EQ(data_dir_source_word(DataDirSource::PerUser), "per-user");
  EXPECT_EQ(data_dir_source_phrase(DataDirSource::Policy), "pinned by the machine policy");
  EXPECT_EQ(data_dir_source_phrase(DataDirSource::Environment), "from ZELVANE_DATA_DIR");
  EXPECT_EQ(data_dir_source_phrase(DataDirSource::Project), "this project's own");
  EXPECT_EQ(data_dir_source_phrase(DataDirSource::PerUser), "per-user");
}

}  // namespace
}  // namespace zelvane::persist
