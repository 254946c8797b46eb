// The walk of real_target_within: components are taken one at a time from a
// queue; a link's own components go to the front of the queue, remembering
// which link of the path as given they came from.
#include "platform/contained_path.h"

#include <deque>
#include <string>
#include <vector>

namespace zelvane::platform {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links

struct Part {
  std::string name;
  int origin = -1;  // index of the link of the path as given it came from; -1: the path's own
};

void push_front_parts(std::deque<Part>& todo, const std::filesystem::path& text, int origin) {
  std::vector<Part> parts;
  for (const auto& c : text.relative_path()) parts.push_back(Part{c.string(), origin});
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

struct Walk {
  std::filesystem::path real;           // the real path reached so far
  std::filesystem::path shown;          // the path as given, for the parts of its own
  std::vector<std::filesystem::path> links;  // the links of the path as given, as it names them
  int dangling = -1;                    // the link whose target is missing
};

// Walks `todo` from `walk.real`; a missing component ends the walk, the rest
// joined lexically.
OsStatus follow(Env& env, std::deque<Part> todo, Walk& walk) {
  int hops = 0;
  while (!todo.empty()) {
    const Part part = todo.front();
    todo.pop_front();
    if (part.name.empty() || part.name == ".") continue;
    if (part.name == "..") {
      walk.real = walk.real.parent_path();
      if (part.origin < 0) walk.shown = walk.shown.parent_path();
      continue;
    }
    const std::filesystem::path next = walk.real / part.name;
    auto info = env.stat(next, false);
    if (!info && info.error().not_found()) {
      walk.real = next;
      for (const Part& rest : todo) walk.real /= rest.name;
      walk.real = walk.real.lexically_normal();
      if (part.origin >= 0) walk.dangling = part.origin;
      return {};
    }
    if (!info) return Err(std::move(info).error());
    if (info->kind != FileKind::Symlink) {
      walk.real = next;
      if (part.origin < 0) walk.shown /= part.name;
      continue;
    }
    if (++hops > kMaxLinks) return Err(OsError::from_errno(ELOOP));
    auto target = env.read_link(next);
    if (!target) return Err(std::move(target).error());
    int origin = part.origin;
    if (origin < 0) {
      origin = static_cast<int>(walk.links.size());
      walk.links.push_back(walk.shown / part.name);
      walk.shown /= part.name;
    }
    if (target->is_absolute()) walk.real = target->root_path();
    push_front_parts(todo, *target, origin);
  }
  return {};
}

std::deque<Part> own_parts(const std::filesystem::path& path) {
  std::deque<Part> todo;
  push_front_parts(todo, path, -1);
  return todo;
}

}  // namespace

OsResult<RealTarget> real_target_within(Env& env, const std::filesystem::path& root,
                                        const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    auto cwd = env.current_dir();
    if (!cwd) return Err(std::move(cwd).error());
    absolute = *cwd / path;
  }
  std::filesystem::path root_given = root;
  if (!root_given.is_absolute()) {
    auto cwd = env.current_dir();
    if (!cwd) return Err(std::move(cwd).error());
    root_given = *cwd / root;
  }
  Walk root_walk{root_given.root_path(), root_given.root_path(), {}, -1};
  if (auto walked = follow(env, own_parts(root_given), root_walk); !walked) return Err(std::move(walked).error());
  const std::filesystem::path real_root = root_walk.real;

  // The part of the path under the root is walked from the root's real path,
  // so that links above the root are never named.
  const auto rel = absolute.lexically_normal().lexically_relative(root_given.lexically_normal());
  Walk walk;
  std::deque<Part> todo;
  if (!rel.empty() && *rel.begin() != "..") {
    walk.real = real_root;
    walk.shown = root_given;
    todo = own_parts(rel);
  } else {
    walk.real = absolute.root_path();
    walk.shown = absolute.root_path();
    todo = own_parts(absolute);
  }
  if (auto walked = follow(env, std::move(todo), walk); !walked) return Err(std::move(walked).error());

  RealTarget out;
  out.target = walk.real;
  if (!within(walk.real, real_root)) {
    out.kind = RealTarget::Kind::kOutside;
    out.link = walk.links.empty() ? absolute : walk.links.back();
  } else if (walk.dangling >= 0) {
    out.kind = RealTarget::Kind::kDangling;
    out.link = walk.links[static_cast<size_t>(walk.dangling)];
  }
  return out;
}

}  // namespace zelvane::platform
