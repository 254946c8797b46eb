// Differential test against Python's tomllib: for each valid document both
// parsers must build the same tree, and each invalid one both must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "toml/parser.h"
#include "toml/readers.h"
#include "zelvane_assets.h"

namespace zelvane::toml {
namespace {

using nlohmann::json;

const char* kDump = R"PY(
import sys, json, math, datetime, tomllib
def conv(v):
    if isinstance(v, bool): return {"type": "bool", "value": "true" if v else "false"}
    if isinstance(v, int): return {"type": "integer", "value": str(v)}
    if isinstance(v, float):
        s = "nan" if math.isnan(v) else repr(v)
        return {"type": "float", "value": s}
    if isinstance(v, str): return {"type": "string", "value": v}
    if isinstance(v, datetime.datetime): return {"type": "datetime", "value": v.isoformat()}
    if isinstance(v, datetime.date): return {"type": "date", "value": v.isoformat()}
    if isinstance(v, datetime.time): return {"type": "time", "value": v.isoformat()}
    if isinstance(v, list): return [conv(x) for x in v]
    return {k: conv(x) for k, x in v.items()}
try:
    with open(sys.argv[1], "rb") as f:
        print(json.dumps(conv(tomllib.load(f))))
except tomllib.TOMLDecodeError as e:
    print(json.dumps({"$error": str(e)}))
)PY";

std::string float_canonical(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Our date-time text in Python's isoformat.
json datetime_canonical(std::string t) {
  std::string offset;
  if (t.size() > 10 && (t.back() == 'Z')) {
    t.pop_back();
    offset = "+00:00";
  } else if (t.size() > 16 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-')) {
    offset = t.substr(t.size() - 6);
    t.resize(t.size() - 6);
  }
  const size_t dot = t.find('.');
  if (dot != std::string::npos) {
    std::string frac = t.substr(dot + 1);
    frac.resize(6, '0');
    t.resize(dot);
    if (frac != "000000") t += "." + frac;
  }
  const char* type = t.size() == 10 ? "date" : t.find('T') == std::string::npos ? "time" : "datetime";
  return {{"type", type}, {"value", t + offset}};
}

json ours(const TomlNode& n) {
  switch (n.kind) {
    case NodeKind::kString: return {{"type", "string"}, {"value", n.text}};
    case NodeKind::kBoolean: return {{"type", "bool"}, {"value", n.boolean ? "true" : "false"}};
    case NodeKind::kInteger: {
      auto v = read_toml_any(n);
      if (!v.ok()) return {{"type", "integer"}, {"value", "?"}};
      return {{"type", "integer"}, {"value", std::to_string(std::get<int64_t>(v->v))}};
    }
    case NodeKind::kFloat: {
      auto v = read_toml_any(n);
      return {{"type", "float"}, {"value", v.ok() ? float_canonical(std::get<double>(v->v)) : "?"}};
    }
    case NodeKind::kDateTime: return datetime_canonical(n.text);
    case NodeKind::kArray: {
      json a = json::array();
      for (const auto& item : n.items) a.push_back(ours(*item));
      return a;
    }
    case NodeKind::kTable: {
      json o = json::object();
      for (const auto& [k, e] : n.entries) o[k] = ours(*e.value);
      return o;
    }
  }
  return nullptr;
}

// Python's floats through the same canonical form as ours.
void canonical_floats(json& j) {
  if (j.is_array()) {
    for (auto& x : j) canonical_floats(x);
  } else if (j.is_object()) {
    if (j.contains("type") && j["type"] == "float") {
      std::string s = j["value"];
      if (s != "nan" && s != "inf" && s != "-inf") j["value"] = float_canonical(std::stod(s));
      return;
    }
    for (auto& [k, v] : j.items()) canonical_floats(v);
  }
}

json python(const std::string& text) {
  char path[] = "/tmp/zelvane-tomllib-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  char script[] = "/tmp/zelvane-tomllib-py-XXXXXX";
  const int sfd = mkstemp(script);
  EXPECT_EQ(write(sfd, kDump, strlen(kDump)), static_cast<ssize_t>(strlen(kDump)));
  close(sfd);
  const std::string cmd = std::string("/usr/bin/python3 ") + script + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  unlink(path);
  unlink(script);
  json j = json::parse(out);
  canonical_floats(j);
  return j;
}

const std::vector<std::string> kValid = {
    "",
    "# only a comment\n",
    "a = 1\nb = -2\nc = +3\nd = 1_000_000\ne = 0\nf = -0\ng = 9223372036854775807\nh = -9223372036854775808\n",
    "x = 0xDEAD_beef\no = 0o755\nb = 0b1101_0101\nz = 0x0\n",
    "f1 = 1.5\nf2 = -0.01\nf3 = 5e+22\nf4 = 1e06\nf5 = -2E-2\nf6 = 6.626e-34\nf7 = 224_617.445_991\n"
    "f8 = inf\nf9 = +inf\nf10 = -inf\nf11 = nan\nf12 = -0.0\nf13 = 1e-400\n",
    "t = true\nf = false\n",
    R"(s = "tab\there \"q\" back\\slash \u00e9 \U0001F600 \b\f\r\n end")" "\n",
    "l = 'C:\\Users\\nodejs\\templates'\nq = '<\\i\\c*\\s*>'\ne = ''\n",
    "m = \"\"\"\nRoses are red\nViolets are blue\"\"\"\n",
    "m = \"\"\"\nThe quick brown \\\n\n\n  fox jumps over \\\n    the lazy dog.\"\"\"\n",
    "m = \"\"\"Here are two quotation marks: \"\". Simple enough.\"\"\"\nn = \"\"\"\"This,\" she said, \"is just a pointless statement.\"\"\"\"\n",
    "m = '''\nThe first newline is\ntrimmed in raw strings.\n   All other whitespace\n   is preserved.\n'''\nn = ''''That,' she said, 'is still pointless.''''\n",
    "m = \"\"\"a\"\"\"\"\"\n",
    "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\nodt3 = 1979-05-27T00:32:00.999999-07:00\n"
    "odt4 = 1979-05-27 07:32:00Z\nldt1 = 1979-05-27T07:32:00\nldt2 = 1979-05-27T00:32:00.5\n"
    "ld = 1979-05-27\nlt1 = 07:32:00\nlt2 = 00:32:00.999999\nleap = 2024-02-29\nlow = 1979-05-27t07:32:00z\n",
    "arr = [ 1, 2, 3 ]\ns = [ \"red\", 'yellow', \"\"\"green\"\"\" ]\nn = [ [ 1, 2 ], [3, 4, 5] ]\n"
    "mixed = [ [ 1, 2 ], [\"a\", \"b\", \"c\"] ]\nmix = [ 0.1, 0.2, 0.5, 1, 2, 5, \"x\", {a = 1} ]\n"
    "multi = [\n  1, # one\n  2,\n  # nothing\n  3,\n]\nempty = []\n",
    "[table-1]\nkey1 = \"some string\"\nkey2 = 123\n\n[table-2]\nkey1 = \"another string\"\nkey2 = 456\n",
    "[dog.\"tater.man\"]\ntype.name = \"pug\"\n[a.b.c]\n[ d.e.f ]\n[ g .  h  . i ]\n[ j . \"ʞ\" . 'l' ]\n",
    "[x.y.z.w]\n[x]\n",
    "name = \"Orange\"\nphysical.color = \"orange\"\nphysical.shape = \"round\"\nsite.\"google.com\" = true\n",
    "fruit.apple.smooth = true\nfruit.orange = 2\n3.14159 = \"pi\"\n\"\" = \"blank\"\n'quoted \"value\"' = 1\n",
    "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n",
    "name = { first = \"Tom\", last = \"Preston-Werner\" }\npoint = { x = 1, y = 2 }\nanimal = { type.name = \"pug\" }\n"
    "nested = { a = { b = { c = [1, {d = 2}] } } }\ne = {}\n",
    "[[products]]\nname = \"Hammer\"\nsku = 738594937\n\n[[products]]  # empty table within the array\n\n"
    "[[products]]\nname = \"Nail\"\nsku = 284758393\ncolor = \"gray\"\n",
    "[[fruits]]\nname = \"apple\"\n\n[fruits.physical]\ncolor = \"red\"\nshape = \"round\"\n\n[[fruits.varieties]]\n"
    "name = \"red delicious\"\n\n[[fruits.varieties]]\nname = \"granny smith\"\n\n\n[[fruits]]\nname = \"banana\"\n\n"
    "[[fruits.varieties]]\nname = \"plantain\"\n",
    "points = [ { x = 1, y = 2, z = 3 },\n           { x = 7, y = 8, z = 9 },\n           { x = 2, y = 4, z = 8 } ]\n",
    "a = 1\r\nb = \"\"\"x\r\ny\"\"\"\r\n[t]\r\nc = 'z' # comment\r\n",
    "key = \"value\"  # comment with \xC3\xA9 and \t tab\n\t  indented = 1   \n",
    "\"\xE2\x82\xAC\" = \"euro key\"\nbare-key_1 = 1\n1234 = 2\n-- = 3\n",
    "[a]\n[a.b]\n[a.c]\nx=1\n[a.b.d]\n",
    "a.b.c = 1\na.d = 2\n[a.e]\nf = 3\n",
    "[[a]]\nb.c = 1\n[[a]]\nb.c = 2\n",
    "big = [1979-05-27, 07:32:00, 1979-05-27T07:32:00Z, true, 'x', 1.0, {}]\n",
};

TEST(TomlDifferential, ValidDocumentsGiveTheSameTreeAsTomllib) {
  for (const auto& text : kValid) {
    auto doc = parse_toml_document(text);
    ASSERT_TRUE(doc.ok()) << text << "\n" << render_toml_error(doc.error());
    EXPECT_EQ(ours(*doc->root), python(text)) << text;
  }
}

TEST(TomlDifferential, CompiledInDocumentsGiveTheSameTreeAsTomllib) {
  for (const auto& asset : assets::all()) {
    if (!asset.path.ends_with(".toml")) continue;
    auto doc = parse_toml_document(asset.bytes);
    ASSERT_TRUE(doc.ok()) << asset.path << "\n" << render_toml_error(doc.error());
    EXPECT_EQ(ours(*doc->root), python(std::string(asset.bytes))) << asset.path;
  }
}

const std::vector<std::string> kInvalid = {
    "a = 1\na = 2\n",
    "[a]\n[a]\n",
    "a = 1\n[a]\n",
    "[a]\nb = 1\n[a.b]\n",
    "a.b = 1\n[a]\n",
    "[a.b]\n[a]\nb.c = 1\n",
    "a = {}\n[a.b]\n",
    "a = { b = 1 }\na.c = 2\n",
    "a = []\n[[a]]\n",
    "[[a]]\n[a]\n",
    "a = [1, 2\n",
    "a = [1 2]\n",
    "a = \"unterminated\n",
    "a = 'x\ny'\n",
    "a = \"\\q\"\n",
    "a = \"\\uD800\"\n",
    "a = 01\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1_\n",
    "a = 0x\n",
    "a = +0x10\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1e\n",
    "a = 1.e5\n",
    "a = 1979-02-29\n",
    "a = 1979-13-01\n",
    "a = 25:00:00\n",
    "a = 1 b = 2\n",
    "= 1\n",
    "a\n",
    "a = \n",
    "[a\n",
    "[[a]\n",
    "a = tru\n",
    "a = \"\x01\"\n",
    "# \x7f\n",
    "a = 1\rb = 2\n",
    "\"\"\"k\"\"\" = 1\n",
    "a = 1 # x\n b = [ 1, ],, \n",
    "[a]\nb.c = 1\n[a.b]\n",
    "x = 1\nx.y = 2\n",
};

TEST(TomlDifferential, InvalidDocumentsAreRefusedByBoth) {
  for (const auto& text : kInvalid) {
    EXPECT_FALSE(parse_toml_document(text).ok()) << text;
    EXPECT_TRUE(python(text).contains("$error")) << text;
  }
}

}  // namespace
}  // namespace zelvane::toml
