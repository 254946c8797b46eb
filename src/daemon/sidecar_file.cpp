/*
 * Loads the sidecar state at startup and later writes it back when it has changed. load_sidecar
 * hands out the data together with a writable flag, and a SidecarFile built with that flag false
 * turns every save into a successful no-op. A save takes its own lock first and the state's lock
 * inside it, so code holding the state's lock must not call save.
 */
#include "daemon/sidecar_file.h"

#include <utility>

namespace zelvane::daemon {

LoadedSidecar load_sidecar(const std::filesystem::path& dir, platform::Env& env) {
  LoadedSidecar loaded;
  loaded.data.version = 1;
  const std::filesystem::path path = dir / kSidecarFileName;
  auto bytes = platform::read_file(env, path);
  if (!bytes) {
    // A missing file is the normal first start: version 1, no warning, and still writable.
    if (bytes.error().not_found()) return loaded;
    loaded.writable = false;
    loaded.warning = path.native() + " could not be read: " + bytes.error().message +
                     "; it is left alone and nothing will be saved to it";
    return loaded;
  }
  auto data = read_sidecar_data(*bytes);
  if (!data) {
    std::filesystem::path aside = path;
    aside += kSetAsideSuffix;
    (void)env.rename(path, aside);
    loaded.warning = path.native() + " could not be read (" + data.error().display() + ") and was set aside as " +
                     aside.native() + "; statistics start again and older facts are unverified until rewritten";
    return loaded;
  }
  loaded.data = std::move(*data);
  loaded.data.version = 1;
  return loaded;
}

SidecarFile::SidecarFile(std::filesystem::path path, bool writable, platform::Env& env)
    : path_(std::move(path)), writable_(writable), env_(env) {
  // The temporary file sits in the target's own directory, so the rename never has to cross
  // filesystems.
  temp_path_ = path_.parent_path() / kSidecarTempFileName;
}

Status<std::string> SidecarFile::save(SidecarState& state) {
  std::lock_guard save_lock(save_mu_);
  if (!writable_) return {};
  std::string text;
  {
    std::lock_guard lock(state.mu);
    if (!state.changed) return {};
    // Cleared while the lock is held, so a change made during the file write sets it again and the
    // next save picks it up.
    state.changed = false;
    try {
      text = sidecar_data_to_json(state.data).dump();
    } catch (const nlohmann::json::exception& e) {
      return Err("cannot encode " + path_.native() + ": " + e.what());
    }
  }
  auto fail = [&](const platform::OsError& cause) -> Status<std::string> {
    {
      std::lock_guard lock(state.mu);
      state.changed = true;
    }
    return Err("cannot write " + path_.native() + ": " + cause.message);
  };
  auto file = env_.open_file(temp_path_, platform::kWrite | platform::kCreate | platform::kTruncate, 0600);
  if (!file) return fail(file.error());
  if (auto written = (*file)->write_all(text); !written) return fail(written.error());
  // Closing before the rename lets a late write error surface while the previous file is still in
  // place.
  if (auto closed = (*file)->close(); !closed) return fail(closed.error());
  if (auto renamed = env_.rename(temp_path_, path_); !renamed) return fail(renamed.error());
  return {};
}

}  // namespace zelvane::daemon
