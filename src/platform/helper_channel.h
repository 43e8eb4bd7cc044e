#pragma once
// The messages between the program and its privileged free-space helper, over
// a pair of pipes. Each message is a 4-byte length (little-endian) of what
// follows, then one byte of kind and its payload; no message is longer than
// kMaxMessage. The first message each way is kHello with the protocol's
// version. Anything else (an unknown kind, a message cut short, one too long,
// a payload that is not of its kind's shape) ends the conversation: Receive
// returns nothing, as at the end of the pipe.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kw {

enum class HelperMessageKind : std::uint8_t {
  kHello = 1,     // both ways: u32 version
  kStatus = 2,    // helper: u8 repaint, the status text
  kMessage = 3,   // helper: a message box's text; the program answers kAnswer
  kCursor = 4,    // helper: u8 busy
  kProgress = 5,  // helper: i64 written, i64 target, i64 elapsed ms
  kError = 6,     // helper: the error's text; the run has ended
  kEnd = 7,       // helper: u8 done, i64 written, i64 target, i64 reserved MiB, u8 trimmed
  kAnswer = 8,    // program: the message box was closed
  kStop = 9,      // program: stop at the next block, the fillers deleted first
};

struct HelperMessage {
  HelperMessage() = default;
  explicit HelperMessage(HelperMessageKind k, std::string t = {}) : kind(k), text(std::move(t)) {}

  HelperMessageKind kind = HelperMessageKind::kHello;
  std::string text;           // kStatus, kMessage, kError
  std::int64_t numbers[4]{};  // kHello: [0] version; kProgress: 3; kEnd: written, target, reserved MiB
  bool flag = false;          // kStatus: repaint; kCursor: busy; kEnd: done
  bool flag2 = false;         // kEnd: trimmed
};

class HelperChannel {
 public:
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::uint32_t kMaxMessage = 64 * 1024;

  // Reads from in, writes to out; the descriptors stay the caller's.
  HelperChannel(int in, int out) : in_(in), out_(out) {}

  // False when the message could not be written whole (the other side gone).
  [[nodiscard]] bool Send(const HelperMessage& message);
  // The next message; nothing at the end of the pipe or for a message that
  // breaks the protocol.
  std::optional<HelperMessage> Receive();

  // The bytes of a message as Send writes them (for tests of the reader).
  static std::string Encode(const HelperMessage& message);

 private:
  int in_;
  int out_;
};

}  // namespace kw
