// Property tests of PMap against std::map: contents after any sequence of inserts,
// erases and in-place assignments, old versions left untouched, ordered walks from a bound, prefix walks, the
// two- and three-way diff walks, the three-way merge, and the counts and walks of selected
// values.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "zelvane/pmap.h"

namespace {

using zelvane::PMap;
using Model = std::map<std::string, int>;

struct Op {
  bool erase = false;
  std::string key;
  int value = 0;
};

std::ostream& operator<<(std::ostream& os, const Op& op) {
  return os << (op.erase ? "erase " : "insert ") << testing::PrintToString(op.key) << " "
            << op.value;
}

// Short keys over a few bytes (the empty key, a zero byte, bytes above 0x7f, prefixes of
// one another) collide often; numbered keys make the trees deeper.
rc::Gen<std::string> gen_key() {
  return rc::gen::oneOf(
      rc::gen::mapcat(rc::gen::inRange(0, 4),
                      [](int n) {
                        return rc::gen::container<std::string>(
                            static_cast<size_t>(n),
                            rc::gen::elementOf(std::vector<char>{'a', 'b', '\0', '\x80', '\xff'}));
                      }),
      rc::gen::map(rc::gen::inRange(0, 400), [](int i) { return "k" + std::to_string(i); }));
}

rc::Gen<Op> gen_op() {
  return rc::gen::build<Op>(rc::gen::set(&Op::erase, rc::gen::weightedElement<bool>({{1, true}, {2, false}})),
                            rc::gen::set(&Op::key, gen_key()),
                            rc::gen::set(&Op::value, rc::gen::inRange(0, 4)));
}

rc::Gen<std::vector<Op>> gen_ops() { return rc::gen::container<std::vector<Op>>(gen_op()); }

void apply(const Op& op, PMap<int>& map, Model& model) {
  if (op.erase) {
    map = map.erase(op.key);
    model.erase(op.key);
  } else {
    map = map.insert(op.key, op.value);
    model[op.key] = op.value;
  }
}

template <class Map>
Model contents(const Map& map) {
  Model out;
  std::string last;
  bool first = true;
  map.for_each([&](std::string_view key, const int& value) {
    RC_ASSERT(first || std::string(key) > last);
    first = false;
    last = std::string(key);
    out.emplace(std::string(key), value);
  });
  return out;
}

void check_matches(const PMap<int>& map, const Model& model) {
  RC_ASSERT(map.valid());
  RC_ASSERT(map.size() == model.size());
  RC_ASSERT(map.empty() == model.empty());
  RC_ASSERT(contents(map) == model);
  for (const auto& [key, value] : model) {
    const int* found = map.find(key);
    RC_ASSERT(found != nullptr);
    RC_ASSERT(*found == value);
  }
}

using DiffRow = std::tuple<std::string, std::optional<int>, std::optional<int>>;

std::vector<DiffRow> naive_diff(const Model& mine, const Model& other) {
  std::map<std::string, std::pair<std::optional<int>, std::optional<int>>> all;
  for (const auto& [k, v] : mine) all[k].first = v;
  for (const auto& [k, v] : other) all[k].second = v;
  std::vector<DiffRow> out;
  for (const auto& [k, pair] : all) {
    if (pair.first != pair.second) out.emplace_back(k, pair.first, pair.second);
  }
  return out;
}

std::vector<DiffRow> map_diff(const PMap<int>& mine, const PMap<int>& other, size_t stop_after) {
  std::vector<DiffRow> out;
  mine.diff(other, [&](std::string_view key, const int* a, const int* b) {
    out.emplace_back(std::string(key), a ? std::optional<int>(*a) : std::nullopt,
                     b ? std::optional<int>(*b) : std::nullopt);
    return out.size() < stop_after;
  });
  return out;
}

RC_GTEST_PROP(PMapProperties, MatchesStdMapAndOldVersionsNeverChange, ()) {
  const auto ops = *gen_ops();
  std::vector<PMap<int>> versions{PMap<int>()};
  std::vector<Model> models{Model()};
  for (const Op& op : ops) {
    PMap<int> next = versions.back();
    Model model = models.back();
    apply(op, next, model);
    if (op.erase && !models.back().count(op.key)) RC_ASSERT(next.same_root(versions.back()));
    versions.push_back(next);
    models.push_back(model);
  }
  for (size_t i = 0; i < versions.size(); ++i) check_matches(versions[i], models[i]);
}

// One working version changed in place by assign (existing keys) and replaced by insert
// and erase, with copies taken at random points: the copies never change.
RC_GTEST_PROP(PMapProperties, AssignEditsOnlyTheWorkingVersion, ()) {
  const auto ops = *gen_ops();
  PMap<int> working;
  Model model;
  std::vector<PMap<int>> copies;
  std::vector<Model> copied;
  for (const Op& op : ops) {
    if (!op.erase && model.count(op.key)) {
      RC_ASSERT(working.assign(op.key, op.value));
      model[op.key] = op.value;
    } else {
      if (!op.erase) RC_ASSERT(!working.assign(op.key, op.value));
      apply(op, working, model);
    }
    if (*rc::gen::inRange(0, 3) == 0) {
      copies.push_back(working);
      copied.push_back(model);
    }
  }
  check_matches(working, model);
  for (size_t i = 0; i < copies.size(); ++i) check_matches(copies[i], copied[i]);
}

RC_GTEST_PROP(PMapProperties, WalkFromMatchesLowerBound, ()) {
  const auto ops = *gen_ops();
  const auto from = *gen_key();
  const auto limit = *rc::gen::inRange<size_t>(1, 50);
  PMap<int> map;
  Model model;
  for (const Op& op : ops) apply(op, map, model);

  std::vector<std::pair<std::string, int>> walked, expected;
  map.walk_from(from, [&](std::string_view key, const int& value) {
    walked.emplace_back(std::string(key), value);
    return walked.size() < limit;
  });
  for (auto it = model.lower_bound(from); it != model.end() && expected.size() < limit; ++it) {
    expected.emplace_back(*it);
  }
  RC_ASSERT(walked == expected);

  std::vector<std::string> prefixed, expected_prefixed;
  map.walk_prefix(from, [&](std::string_view key, const int&) { prefixed.emplace_back(key); });
  for (const auto& [key, value] : model) {
    if (key.compare(0, from.size(), from) == 0) expected_prefixed.push_back(key);
  }
  RC_ASSERT(prefixed == expected_prefixed);
}

using Diff3Row = std::tuple<std::string, std::optional<int>, std::optional<int>, std::optional<int>>;

std::optional<int> lookup(const Model& model, const std::string& key) {
  auto it = model.find(key);
  return it == model.end() ? std::nullopt : std::optional<int>(it->second);
}

std::vector<Diff3Row> naive_diff3(const Model& base, const Model& ours, const Model& theirs) {
  std::map<std::string, int> all;
  for (const Model* m : {&base, &ours, &theirs}) {
    for (const auto& kv : *m) all[kv.first] = 0;
  }
  std::vector<Diff3Row> out;
  for (const auto& kv : all) {
    auto b = lookup(base, kv.first), o = lookup(ours, kv.first), t = lookup(theirs, kv.first);
    if (b != o || b != t) out.emplace_back(kv.first, b, o, t);
  }
  return out;
}

std::vector<Diff3Row> map_diff3(const PMap<int>& base, const PMap<int>& ours, const PMap<int>& theirs,
                                size_t stop_after) {
  auto opt = [](const int* v) { return v ? std::optional<int>(*v) : std::nullopt; };
  std::vector<Diff3Row> out;
  PMap<int>::diff3(base, ours, theirs, [&](std::string_view key, const int* b, const int* o, const int* t) {
    out.emplace_back(std::string(key), opt(b), opt(o), opt(t));
    return out.size() < stop_after;
  });
  return out;
}

RC_GTEST_PROP(PMapProperties, DiffMatchesNaiveDiff, ()) {
  // Two versions that grew from one base share most of their nodes, so the walk skips
  // shared subtrees; the result must still be the naive diff.
  const auto base_ops = *gen_ops();
  const auto ours_ops = *rc::gen::resize(20, gen_ops());
  const auto theirs_ops = *rc::gen::resize(20, gen_ops());
  const auto stop_after = *rc::gen::inRange<size_t>(1, 30);
  PMap<int> base;
  Model base_model;
  for (const Op& op : base_ops) apply(op, base, base_model);
  PMap<int> ours = base, theirs = base;
  Model ours_model = base_model, theirs_model = base_model;
  for (const Op& op : ours_ops) apply(op, ours, ours_model);
  for (const Op& op : theirs_ops) apply(op, theirs, theirs_model);

  RC_ASSERT(map_diff(ours, theirs, SIZE_MAX) == naive_diff(ours_model, theirs_model));
  RC_ASSERT(map_diff(theirs, ours, SIZE_MAX) == naive_diff(theirs_model, ours_model));
  RC_ASSERT(map_diff(base, ours, SIZE_MAX) == naive_diff(base_model, ours_model));

  auto full = naive_diff(ours_model, theirs_model);
  if (full.size() > stop_after) full.resize(stop_after);
  RC_ASSERT(map_diff(ours, theirs, stop_after) == full);

  RC_ASSERT(map_diff3(base, ours, theirs, SIZE_MAX) == naive_diff3(base_model, ours_model, theirs_model));
  RC_ASSERT(map_diff3(ours, base, theirs, SIZE_MAX) == naive_diff3(ours_model, base_model, theirs_model));
  auto full3 = naive_diff3(base_model, ours_model, theirs_model);
  if (full3.size() > stop_after) full3.resize(stop_after);
  RC_ASSERT(map_diff3(base, ours, theirs, stop_after) == full3);
}

// Odd values are selected; the values 0..3 make inserts and assignments switch a key
// between selected and not.
struct CountOdd {
  static bool counts(int value) noexcept { return value % 2 != 0; }
};
using OddMap = PMap<int, CountOdd>;

void apply_odd(const Op& op, OddMap& map, Model& model) {
  if (op.erase) {
    map = map.erase(op.key);
    model.erase(op.key);
  } else if (model.count(op.key) && op.value < 2) {
    RC_ASSERT(map.assign(op.key, op.value));
    model[op.key] = op.value;
  } else {
    map = map.insert(op.key, op.value);
    model[op.key] = op.value;
  }
}

std::vector<std::string> odd_keys(const Model& model) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : model) {
    if (value % 2 != 0) keys.push_back(key);
  }
  return keys;
}

// Counts stay right through inserts, assignments and erases on a working version and on
// copies taken along the way; slices of the selected values and the count below a key
// agree with the model.
RC_GTEST_PROP(PMapProperties, CountedWalksMatchTheSelectedKeys, ()) {
  const auto ops = *gen_ops();
  OddMap map;
  Model model;
  std::vector<std::pair<OddMap, Model>> copies;
  for (const Op& op : ops) {
    apply_odd(op, map, model);
    if (*rc::gen::inRange(0, 4) == 0) copies.emplace_back(map, model);
  }
  copies.emplace_back(map, model);
  const auto bound = *gen_key();
  for (const auto& [version, expected] : copies) {
    RC_ASSERT(version.valid());
    const auto selected = odd_keys(expected);
    RC_ASSERT(version.counted() == selected.size());
    const size_t first = *rc::gen::inRange<size_t>(0, selected.size() + 2);
    const size_t count = *rc::gen::inRange<size_t>(0, selected.size() + 2);
    std::vector<std::string> walked;
    version.walk_counted(first, count, [&](std::string_view key, const int& value) {
      RC_ASSERT(value % 2 != 0);
      walked.emplace_back(key);
    });
    std::vector<std::string> slice;
    for (size_t i = first; i < selected.size() && i < first + count; ++i) slice.push_back(selected[i]);
    RC_ASSERT(walked == slice);
    const size_t below = version.counted_below([&](std::string_view key) { return key < bound; });
    RC_ASSERT(below == static_cast<size_t>(std::count_if(selected.begin(), selected.end(),
                                                         [&](const std::string& k) { return k < bound; })));
  }
}

// The three-way merge against the model. Ours and theirs grow from one base mostly by
// replacing values of the base's keys (the shapes stay alike, so the merge builds from
// the nodes), and by inserts and erases (the shapes part). Every value written is new, so
// equal values mean one record. choose is offered exactly the keys theirs changed that
// ours does not already hold alike, in key order; the result is ours with its choices,
// counts and balance intact; the three inputs are left as they were.
RC_GTEST_PROP(PMapProperties, Merge3AppliesTheChoicesToOurs, ()) {
  int next = 0;
  auto grow = [&](const std::vector<Op>& ops, OddMap& map, Model& model) {
    for (const Op& op : ops) {
      const int value = next++;
      if (op.erase) {
        map = map.erase(op.key);
        model.erase(op.key);
      } else if (model.count(op.key) && op.value < 3) {
        RC_ASSERT(map.assign(op.key, value));
        model[op.key] = value;
      } else {
        map = map.insert(op.key, value);
        model[op.key] = value;
      }
    }
  };
  OddMap base;
  Model base_model;
  grow(*gen_ops(), base, base_model);
  std::vector<std::string> base_keys;
  for (const auto& kv : base_model) base_keys.push_back(kv.first);
  auto side_key = base_keys.empty() ? gen_key() : rc::gen::weightedOneOf<std::string>({{1, gen_key()}, {4, rc::gen::elementOf(base_keys)}});
  auto side_ops = rc::gen::container<std::vector<Op>>(
      rc::gen::build<Op>(rc::gen::set(&Op::erase, rc::gen::weightedElement<bool>({{1, true}, {5, false}})),
                         rc::gen::set(&Op::key, side_key), rc::gen::set(&Op::value, rc::gen::inRange(0, 4))));
  OddMap ours = base, theirs = base;
  Model ours_model = base_model, theirs_model = base_model;
  grow(*rc::gen::resize(30, side_ops), ours, ours_model);
  grow(*rc::gen::resize(30, side_ops), theirs, theirs_model);

  std::vector<Diff3Row> want_calls;
  Model want = ours_model;
  auto decide = [](const std::optional<int>& o, const std::optional<int>& t) -> OddMap::Choice {
    using Kind = OddMap::Choice::Kind;
    if (!t) return {Kind::Remove, 0};
    if (*t % 3 == 0) return {};
    return {Kind::Put, *t * 7 + (o ? *o : 0)};
  };
  for (const Diff3Row& row : naive_diff3(base_model, ours_model, theirs_model)) {
    const auto& [key, b, o, t] = row;
    if (t == b || t == o) continue;
    want_calls.push_back(row);
    const OddMap::Choice choice = decide(o, t);
    if (choice.kind == OddMap::Choice::Kind::Remove) want.erase(key);
    if (choice.kind == OddMap::Choice::Kind::Put) want[key] = choice.value;
  }

  auto opt = [](const int* v) { return v ? std::optional<int>(*v) : std::nullopt; };
  std::vector<Diff3Row> calls;
  const OddMap merged = OddMap::merge3(base, ours, theirs, [&](std::string_view key, const int* b, const int* o, const int* t) {
    calls.emplace_back(std::string(key), opt(b), opt(o), opt(t));
    return decide(opt(o), opt(t));
  });
  RC_ASSERT(calls == want_calls);
  RC_ASSERT(merged.valid());
  RC_ASSERT(merged.size() == want.size());
  RC_ASSERT(contents(merged) == want);
  for (const auto& [version, model] : {std::pair{&base, &base_model}, {&ours, &ours_model}, {&theirs, &theirs_model}}) {
    RC_ASSERT(version->valid());
    RC_ASSERT(contents(*version) == *model);
  }
}

}  // namespace
