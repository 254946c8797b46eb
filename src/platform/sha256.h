// SHA-256 through the system's libcrypto, which is loaded on the first call
// only: most commands never hash, and loading it costs every start of the
// command more than the rest of the module. Any thread; the first callers
// share one load.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelvane::platform {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of `bytes`. Ends the process when libcrypto cannot be loaded or
// fails, as a failed hash would leave nothing sound to go on with.
Sha256Digest sha256(std::string_view bytes);

}  // namespace zelvane::platform
