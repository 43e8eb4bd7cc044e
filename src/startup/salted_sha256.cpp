/*
 * Sets up SHA-256 with the salt already fed in, either on a thread from threads or here when none
 * is given or none can start; Ready joins that thread once, and HexInto copies the salted context
 * for each text.
 */
#include "startup/salted_sha256.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <system_error>

#include "platform/hex_text.h"

namespace kw {

SaltedSha256::SaltedSha256(const std::string& salt, Threads* threads) {
  if (threads != nullptr) {
    try {
      // The lambda holds its own copy of salt, since the caller's string may be gone before the
      // thread runs.
      preparing_ = threads->Start([this, salt] { Prepare(salt); });
      return;
    } catch (const std::system_error&) {
      // No thread: set up here.
    }
  }
  Prepare(salt);
}

SaltedSha256::~SaltedSha256() {
  // Joined before freeing, since the thread writes md_ and salted_.
  if (preparing_) preparing_->Join();
  EVP_MD_CTX_free(salted_);
  EVP_MD_free(md_);
}

void SaltedSha256::Prepare(const std::string& salt) {
  md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  salted_ = EVP_MD_CTX_new();
  ready_ = md_ != nullptr && salted_ != nullptr && EVP_DigestInit_ex(salted_, md_, nullptr) == 1 &&
           EVP_DigestUpdate(salted_, salt.data(), salt.size()) == 1;
}

bool SaltedSha256::Ready() {
  if (preparing_) {
    preparing_->Join();
    preparing_.reset();
  }
  return ready_;
}

void SaltedSha256::HexInto(EVP_MD_CTX* work, std::string_view text, char (&hex)[kHexLength + 1]) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Copying leaves salted_ untouched, so each call starts from the salt alone; SHA-256 gives 32
  // bytes, 64 hex digits.
  if (!ready_ || EVP_MD_CTX_copy_ex(work, salted_) != 1 || EVP_DigestUpdate(work, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(work, digest, &length) != 1 || length * 2 != kHexLength)
    throw std::runtime_error("SHA-256 is not available");
  kw::HexInto(digest, length, hex);
  hex[kHexLength] = '\0';
}

}  // namespace kw
