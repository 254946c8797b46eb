// Checks edited TOML documents with Python's tomllib and, as a second editor,
// tomlkit (Debian's python3-tomlkit): for every case, tomllib must read the
// edited text as the original's tree with the edit applied, and where
// tomlkit's own edit of the original reads back as that tree, ours must too.
// One Python process checks a whole batch.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelvane::test {

// One edit: `path` (keys from the root) set to `value` (JSON: true/false, a
// string, or an object for a table whose members are given in order).
struct TomlEditCase {
  std::string before;
  std::string after;
  std::vector<std::string> path;
  nlohmann::ordered_json value;
};

inline constexpr const char* kTomlEditOracle = R"PY(
import json, sys, tomllib
import tomlkit

def apply_plain(tree, path, value):
    for key in path[:-1]:
        tree = tree.setdefault(key, {})
    tree[path[-1]] = value

def apply_tomlkit(doc, path, value):
    node = doc
    for key in path[:-1]:
        if key not in node:
            t = tomlkit.table(is_super_table=True)
            node[key] = t
        node = node[key]
    if isinstance(value, dict):
        t = tomlkit.table()
        for k, v in value.items():
            t[k] = v
        node[path[-1]] = t
    else:
        node[path[-1]] = value

failures = []
for i, case in enumerate(json.load(open(sys.argv[1], encoding="utf-8"))):
    before = case["before"]
    if before.startswith("\ufeff"):
        before = before[1:]
    after = case["after"]
    if after.startswith("\ufeff"):
        after = after[1:]
    try:
        want = tomllib.loads(before)
        apply_plain(want, case["path"], case["value"])
        got = tomllib.loads(after)
    except Exception as e:
        failures.append({"case": i, "why": "tomllib: " + str(e)})
        continue
    if got != want:
        failures.append({"case": i, "why": "tomllib tree differs", "got": repr(got), "want": repr(want)})
        continue
    try:
        doc = tomlkit.parse(before)
        apply_tomlkit(doc, case["path"], case["value"])
        peer = tomllib.loads(tomlkit.dumps(doc))
    except Exception as e:
        continue  # tomlkit cannot make this edit; tomllib has judged ours
    # tomlkit 0.11 sometimes files the keys of a table under an array of
    # tables that stands before it; where its own edit misses the wanted
    # tree, it has nothing to say about ours.
    if peer == want and peer != got:
        failures.append({"case": i, "why": "tomlkit's edit reads differently", "got": repr(got), "peer": repr(peer)})
print(json.dumps(failures))
)PY";

// Runs the oracle over `cases`; every failure is a test failure.
inline void expect_tomllib_agrees(const std::vector<TomlEditCase>& cases) {
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (const auto& c : cases) {
    batch.push_back({{"before", c.before}, {"after", c.after}, {"path", c.path}, {"value", c.value}});
  }
  char data[] = "/tmp/zelvane-toml-edit-XXXXXX";
  const int fd = mkstemp(data);
  ASSERT_GE(fd, 0);
  const std::string body = batch.dump();
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  char script[] = "/tmp/zelvane-toml-edit-py-XXXXXX";
  const int sfd = mkstemp(script);
  ASSERT_EQ(write(sfd, kTomlEditOracle, strlen(kTomlEditOracle)), static_cast<ssize_t>(strlen(kTomlEditOracle)));
  close(sfd);
  const std::string cmd = std::string("/usr/bin/python3 ") + script + " " + data;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  unlink(data);
  unlink(script);
  ASSERT_EQ(status, 0) << out;
  const auto failures = nlohmann::json::parse(out);
  for (const auto& f : failures) {
    const auto& c = cases.at(f["case"].get<size_t>());
    ADD_FAILURE() << f.dump() << "\nbefore:\n" << c.before << "\nafter:\n" << c.after;
  }
}

}  // namespace zelvane::test
