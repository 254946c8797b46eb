// The server entry in JSON, JSONC and TOML config files: planned texts,
// outcomes and refusals; every TOML result is read back by Python's tomllib.
#include "clients/server_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_env.h"

namespace zelvane::clients {
namespace {

using testing::ScratchDir;
using testing::write_file;

const client::LaunchCommand kEntryLaunch{"/opt/z/zelvane", {}};

ClientFile file_of(const char* id) { return *find_client(id)->file; }

Result<ConfigChange, std::string> plan(const char* id, const std::filesystem::path& path) {
  return apply_client_entry(file_of(id), path.string(), kEntryLaunch);
}

// tomllib's reading of `text` as compact JSON, or its error.
std::string tomllib_json(const std::string& text) {
  ScratchDir dir;
  write_file(dir / "in.toml", text);
  const std::string cmd = "python3 -c 'import sys, json, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\")), "
                          "sort_keys=True, separators=(\",\", \":\")))' " +
                          (dir / "in.toml").string() + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ServerEntry, EntriesPerClient) {
  struct Case {
    const char* id;
    const char* entry;
  };
  const Case cases[] = {
      {"claude-code", R"({"type":"stdio","command":"P","args":["mcp"]})"},
      {"cursor", R"({"command":"P","args":["mcp"]})"},
      {"opencode", R"({"type":"local","command":["P","mcp"]})"},
      {"copilot-cli", R"({"type":"local","command":"P","args":["mcp"],"tools":["*"]})"},
      // What `cline mcp add` writes.
      {"cline", R"({"transport":{"type":"stdio","command":"P","args":["mcp"]}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_server_entry(file_of(c.id), {"P", {}}).dump(), Json::parse(c.entry).dump()) << c.id;
  }
  EXPECT_EQ(build_server_entry(file_of("cursor"), {"P", {"-m", "zelvane"}}).dump(),
            R"({"command":"P","args":["-m","zelvane","mcp"]})");
  EXPECT_EQ(build_server_entry(file_of("cursor"), {"P", {}, {"--data-dir", "/d"}}).dump(),
            R"({"command":"P","args":["mcp","--data-dir","/d"]})");
}

TEST(ServerEntry, NewAndEmptyFiles) {
  ScratchDir dir;
  const std::string want =
      "{\n  \"mcpServers\": {\n    \"zelvane\": {\n      \"command\": \"/opt/z/zelvane\",\n      \"args\": [\n"
      "        \"mcp\"\n      ]\n    }\n  }\n}\n";
  auto missing = plan("cursor", dir / "mcp.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->creates);
  EXPECT_EQ(missing->before, "");
  EXPECT_EQ(missing->outcome, EntryOutcome::kAdded);
  EXPECT_EQ(missing->after, want);
  write_file(dir / "empty.json", "");
  auto empty = plan("cursor", dir / "empty.json");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->creates);
  EXPECT_EQ(empty->after, want);
}

TEST(ServerEntry, JsonEdits) {
  const std::string entry2 = "{\n    \"command\": \"/opt/z/zelvane\",\n    \"args\": [\n      \"mcp\"\n    ]\n  }";
  struct Case {
    std::string before;
    std::string after;  // empty: refused with `error`
    EntryOutcome outcome = EntryOutcome::kAdded;
    std::string error = {};
  };
  const Case cases[] = {
      {"{\"mcpServers\": [}", "", {}, "this file is not valid JSON, so Zelvane will not touch it: expected a value at byte 16"},
      {"{\"mcpServers\": []}", "", {}, "`mcpServers` exists but is not an object"},
      {"\xEF\xBB\xBF[]", "", {}, "this file's top level is not a JSON object"},
      {"// only\n", "", {}, "this file's top level is not a JSON object"},
      {"{} x", "", {}, "this file is not valid JSON, so Zelvane will not touch it: text after the top-level object at byte 3"},
      {"{\"mcpServers\": {}} // tail",
       "{\"mcpServers\": {\n  \"zelvane\": " + entry2 + "\n}} // tail"},
      // Members on the `{` line: the new member takes their (empty) indent.
      {"{\"mcpServers\": {\"x\": 1,}}",
       "{\"mcpServers\": {\"x\": 1,\n\"zelvane\": {\n  \"command\": \"/opt/z/zelvane\",\n  \"args\": [\n    \"mcp\"\n"
       "  ]\n},}}"},
      {"{\"other\": 1}",
       "{\"other\": 1,\n\"mcpServers\": {\n  \"zelvane\": {\n    \"command\": \"/opt/z/zelvane\",\n    \"args\": "
       "[\n      \"mcp\"\n    ]\n  }\n}}"},
      // Our entry with its keys reordered is unchanged; with an extra key it is replaced.
      {"{\"mcpServers\": {\"zelvane\": {\"args\": [\"mcp\"], \"command\": \"/opt/z/zelvane\"}}}",
       "{\"mcpServers\": {\"zelvane\": {\"args\": [\"mcp\"], \"command\": \"/opt/z/zelvane\"}}}",
       EntryOutcome::kUnchanged},
      // The clients read the last of two, so neither is edited.
      {"{\"mcpServers\": {\"zelvane\": {\"command\": \"/opt/z/zelvane\", \"args\": [\"mcp\"], \"cwd\": \"/x\"}, "
       "\"zelvane\": 2}}",
       "", {},
       "this file has `zelvane` more than once (at bytes 16 and 88), so Zelvane will not touch it; fix it by hand"},
      // CRLF: untouched lines keep it, and new lines get it too.
      {"{\r\n\t\"mcpServers\": {\r\n\t\t\"x\": 1\r\n\t}\r\n}\r\n",
       "{\r\n\t\"mcpServers\": {\r\n\t\t\"x\": 1,\r\n\t\t\"zelvane\": {\r\n\t\t\t\"command\": \"/opt/z/zelvane\",\r\n\t\t\t"
       "\"args\": [\r\n\t\t\t\t\"mcp\"\r\n\t\t\t]\r\n\t\t}\r\n\t}\r\n}\r\n"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(dir / "c.json", c.before);
    auto planned = plan("cursor", dir / "c.json");
    if (c.after.empty()) {
      ASSERT_FALSE(planned.ok());
      EXPECT_EQ(planned.error(), c.error);
      continue;
    }
    ASSERT_TRUE(planned.ok()) << planned.error();
    EXPECT_EQ(planned->after, c.after);
    EXPECT_EQ(planned->outcome, c.outcome);
  }
}

TEST(ServerEntry, UnreadableFiles) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "adir");
  auto as_dir = plan("cursor", dir / "adir");
  ASSERT_FALSE(as_dir.ok());
  EXPECT_EQ(as_dir.error().rfind("cannot read " + (dir / "adir").string() + ": ", 0), 0u) << as_dir.error();
  write_file(dir / "latin1.json", "{\"a\": \"\xE9\"}");
  EXPECT_EQ(plan("cursor", dir / "latin1.json").error(),
            "cannot read " + (dir / "latin1.json").string() + ": stream did not contain valid UTF-8");
}

TEST(ServerEntry, TomlEdits) {
  struct Case {
    std::string before;
    EntryOutcome outcome;
    std::string error = {};
  };
  const Case cases[] = {
      {"", EntryOutcome::kAdded},
      {"# mine\nmodel = \"x\"\n\n[mcp_servers.other]\ncommand = \"o\"\n", EntryOutcome::kAdded},
      {"[mcp_servers.zelvane]\ncommand = \"/opt/z/zelvane\"\nargs = [\"mcp\"]\n", EntryOutcome::kUnchanged},
      // The same table in another layout (Codex's own command writes its own) stands.
      {"[mcp_servers.zelvane]\nargs = [\"mcp\"]\ncommand = \"/opt/z/zelvane\"\n", EntryOutcome::kUnchanged},
      {"[mcp_servers.zelvane]\nargs = [\"mcp\"]\ncommand = \"/opt/z/zelvane\"\nenabled = false\n", EntryOutcome::kUpdated},
      {"[mcp_servers.zelvane]\n# old\ncommand = \"/old/zelvane\"\nargs = [\"mcp\"]\n[after]\nx = 1\n",
       EntryOutcome::kUpdated},
      {"mcp_servers.zelvane.command = \"x\"\n", EntryOutcome::kUpdated},
      {"mcp_servers = { zelvane = { command = \"old\" } }\n", EntryOutcome::kAdded,
       "`mcp_servers` is an inline table (`mcp_servers = { ... }`), which Zelvane does not edit; write it as "
       "`[mcp_servers.<name>]` tables, one for each entry, and run this again"},
      {"mcp_servers = 1\n", EntryOutcome::kAdded, "`mcp_servers` exists but is not a table"},
      {"[[mcp_servers]]\nx = 1\n", EntryOutcome::kAdded, "`mcp_servers` exists but is not a table"},
      {"a = \n", EntryOutcome::kAdded, "this file is not valid TOML, so Zelvane will not touch it: "},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(dir / "config.toml", c.before);
    auto planned = plan("codex", dir / "config.toml");
    if (!c.error.empty()) {
      ASSERT_FALSE(planned.ok());
      EXPECT_EQ(planned.error().substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_TRUE(planned.ok()) << planned.error();
    EXPECT_EQ(planned->outcome, c.outcome);
    const std::string read = tomllib_json(planned->after);
    EXPECT_NE(read.find(R"("zelvane":{"args":["mcp"],"command":"/opt/z/zelvane"})"), std::string::npos) << read;
    EXPECT_EQ(planned->after.find("\n[mcp_servers]\n"), std::string::npos) << planned->after;
  }
  write_file(dir / "config.toml", "# mine\nmodel = \"x\"\n");
  auto kept = plan("codex", dir / "config.toml");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->after.rfind("# mine\nmodel = \"x\"\n", 0), 0u) << kept->after;
}

TEST(ServerEntry, RegisteredCommand) {
  ScratchDir dir;
  struct Case {
    const char* id;
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"cursor", R"({"mcpServers": {"zelvane": {"command": "P", "args": []}}})", "P"},
      {"opencode", "{\"mcp\": {\"zelvane\": {\"command\": [\"Q\", \"mcp\"]}, } // c\n}", "Q"},
      {"cursor", R"({"mcpServers": {"zelvane": {"command": 3}}})", std::nullopt},
      {"cursor", R"({"mcpServers": {}})", std::nullopt},
      {"cursor", "not json", std::nullopt},
      {"codex", "[mcp_servers.zelvane]\ncommand = \"T\"\n", "T"},
      {"codex", "mcp_servers = { zelvane = { command = [\"U\"] } }\n", "U"},
  };
  for (const Case& c : cases) {
    write_file(dir / "f", c.text);
    EXPECT_EQ(registered_command(file_of(c.id), (dir / "f").string()), c.want) << c.text;
  }
  EXPECT_EQ(registered_command(file_of("cursor"), (dir / "missing").string()), std::nullopt);
}

TEST(ServerEntry, ValueConversions) {
  toml::TomlTable extra{{"tools", toml::TomlValue{toml::TomlValue::Array{toml::TomlValue{std::string("*")}}}},
                        {"n", toml::TomlValue{std::nan("")}}};
  Json out = Json::object();
  toml_table_to_json(extra, out);
  EXPECT_EQ(out.dump(), R"({"n":null,"tools":["*"]})");
  EXPECT_EQ(json_to_toml_value(Json::parse(R"({"a": [1, null]})")).error(), "null cannot be written as TOML");
  auto big = json_to_toml_value(Json(uint64_t{1} << 63));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->kind, toml::WriteValue::Kind::kFloat);
  EXPECT_FALSE(same_json_value(Json(1), Json(1.0)));
  EXPECT_TRUE(same_json_value(Json::parse(R"({"a":1,"b":[2]})"), Json::parse(R"({"b":[2],"a":1})")));
  EXPECT_TRUE(same_json_value(Json(uint64_t{3}), Json(int64_t{3})));
}

// The entries clients' own commands write, read as the registration they make.
TEST(ServerEntry, WhatAClientsOwnCommandWroteIsTheSameRegistration) {
  struct Case {
    const char* id;
    const char* entry;
    EntryOutcome outcome;
    std::optional<std::string> program;
  };
  const Case cases[] = {
      {"cline", R"({"transport":{"type":"stdio","command":"/opt/z/zelvane","args":["mcp"]}})", EntryOutcome::kUnchanged,
       "/opt/z/zelvane"},
      {"cline", R"({"command":"/opt/z/zelvane","args":["mcp"]})", EntryOutcome::kUnchanged, "/opt/z/zelvane"},
      {"cline", R"({"transport":{"type":"stdio","command":"/old/zelvane","args":["mcp"]}})", EntryOutcome::kUpdated,
       "/old/zelvane"},
      {"cline", R"({"transport":{"type":"stdio","command":"/opt/z/zelvane","args":["mcp","--x"]}})",
       EntryOutcome::kUpdated, "/opt/z/zelvane"},
      {"factory-droid", R"({"type":"stdio","command":"/opt/z/zelvane","args":["mcp"],"disabled":false})",
       EntryOutcome::kUnchanged, "/opt/z/zelvane"},
      {"factory-droid", R"({"type":"stdio","command":"/opt/z/zelvane","args":["mcp"],"disabled":true})",
       EntryOutcome::kUpdated, "/opt/z/zelvane"},
      {"claude-code", R"({"type":"stdio","command":"/opt/z/zelvane","args":["mcp"],"env":{}})",
       EntryOutcome::kUnchanged, "/opt/z/zelvane"},
      {"claude-code", R"({"type":"stdio","command":"/opt/z/zelvane","args":["mcp"],"env":{"A":"1"}})",
       EntryOutcome::kUpdated, "/opt/z/zelvane"},
      {"opencode", R"({"type":"local","command":["/opt/z/zelvane","mcp"],"environment":{}})",
       EntryOutcome::kUnchanged, "/opt/z/zelvane"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const auto path = dir / "config.json";
    const std::string map = c.id == std::string("opencode") ? "mcp" : "mcpServers";
    const std::string text = "{\"" + map + "\": {\"zelvane\": " + c.entry + "}}\n";
    write_file(path, text);
    auto planned = plan(c.id, path);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->outcome, c.outcome) << c.id << " " << c.entry;
    EXPECT_EQ(registered_command(file_of(c.id), path.string()), c.program) << c.entry;
    if (c.outcome == EntryOutcome::kUnchanged) {
      EXPECT_EQ(planned->after, text);
    }
  }
  // Codex's own `mcp add` writes its table in its own layout.
  ScratchDir dir;
  write_file(dir / "config.toml", "[mcp_servers.zelvane]\nargs = [ \"mcp\" ]\ncommand = '/opt/z/zelvane'\n");
  auto planned = plan("codex", dir / "config.toml");
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->outcome, EntryOutcome::kUnchanged);
}

}  // namespace
}  // namespace zelvane::clients
