#include "platform/thumbnail_name.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "platform/file_uri.h"
#include "platform/hex_text.h"

namespace kw {

namespace {

// Fetched once: OpenSSL 3 otherwise looks the algorithm up in its providers,
// under a lock, at every digest, which the files under way then wait on.
const EVP_MD* Md5() {
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

}  // namespace

std::string Md5Hex(const std::string& text) {
  // One context a thread, set up afresh by each digest's init: the files
  // under way each name their thumbnails on their own thread, and a context
  // made and freed a digest cost more than the look-ups.
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                     EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || Md5() == nullptr || EVP_DigestInit_ex(context.get(), Md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    throw std::runtime_error("MD5 is not available");
  return HexOf(digest, length);
}

std::string ThumbnailName(const std::string& hostPath) { return Md5Hex(DesktopFileUri(hostPath)) + ".png"; }

}  // namespace kw
