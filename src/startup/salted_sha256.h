#pragma once
// SHA-256 of a salt followed by a text, the salt taken once: the report's
// names. OpenSSL sets up its providers at the first digest, a few
// milliseconds; with threads that runs on a thread of its own while the
// run begins, and the first digest waits for it.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "process/threads.h"

namespace kw {

class SaltedSha256 {
 public:
  static constexpr std::size_t kHexLength = 64;

  // threads: where to set it up (here without).
  SaltedSha256(const std::string& salt, Threads* threads);
  ~SaltedSha256();
  SaltedSha256(const SaltedSha256&) = delete;
  SaltedSha256& operator=(const SaltedSha256&) = delete;

  // Whether SHA-256 is set up, waiting for its thread the first time. From
  // one thread at a time.
  bool Ready();
  // The lowercase hex digest of the salt followed by text, into hex (ended by
  // a NUL), made in work. Once Ready has said so, from several threads at
  // once, each with a work of its own. Raises std::runtime_error when
  // OpenSSL fails.
  void HexInto(EVP_MD_CTX* work, std::string_view text, char (&hex)[kHexLength + 1]) const;

 private:
  void Prepare(const std::string& salt);

  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* salted_ = nullptr;  // has taken the salt; only copied from after
  bool ready_ = false;
  std::unique_ptr<Threads::Thread> preparing_;  // joined by Ready
};

}  // namespace kw
