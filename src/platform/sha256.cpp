// SHA-256 by libcrypto, loaded on first use.
#include "platform/sha256.h"

#include <mutex>

#include "platform/system_library.h"

namespace zelvane::platform {
namespace {

// The two entry points used, with libcrypto's own signatures (types kept
// opaque so that nothing here links against the library).
struct Crypto {
  const void* (*evp_sha256)() = nullptr;
  int (*evp_digest)(const void* data, size_t count, unsigned char* md, unsigned int* size, const void* type,
                    void* engine) = nullptr;
};

constexpr char kWhat[] = "libcrypto for SHA-256";

const Crypto& crypto() {
  static Crypto loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = open_system_library("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL, kWhat);
    loaded.evp_sha256 = reinterpret_cast<const void* (*)()>(dlsym(library, "EVP_sha256"));
    loaded.evp_digest = reinterpret_cast<decltype(Crypto::evp_digest)>(dlsym(library, "EVP_Digest"));
    if (loaded.evp_sha256 == nullptr || loaded.evp_digest == nullptr)
      cannot_use(kWhat, "EVP_Digest or EVP_sha256 is missing");
  });
  return loaded;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  const Crypto& c = crypto();
  Sha256Digest digest{};
  unsigned int size = 0;
  if (c.evp_digest(bytes.data(), bytes.size(), digest.data(), &size, c.evp_sha256(), nullptr) != 1 ||
      size != digest.size())
    cannot_use(kWhat, "EVP_Digest failed");
  return digest;
}

}  // namespace zelvane::platform
