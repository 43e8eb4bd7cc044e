/*
 * Frames HelperMessage values onto the pipes and back. Encode builds a 4-byte little-endian
 * length, a kind byte and the kind's payload, and Send writes all of it. Receive reads the length
 * and then the body, checks the payload's size against FixedSize, and decodes it. Numbers go low
 * byte first through PutNumber and come back through GetNumber, so an int64 travels as its
 * two's-complement bits. A short read, a zero or oversized length, an unknown kind or a payload of
 * the wrong size each give nothing.
 */
#include "platform/helper_channel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kw {

namespace {

// Low byte first: 0x01020304 in 4 bytes gives 04 03 02 01. Bits above bytes * 8 are dropped.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads in[at] up to in[at + bytes - 1], low byte first; the caller keeps them within in.
std::uint64_t GetNumber(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// An interrupted read is retried. The end of the pipe (0) or any other error before size bytes
// arrive gives false.
bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An interrupted write is retried; a write of 0 counts as a failure, so the loop cannot spin.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The payload's size for the kinds of fixed shape; -1 for those with a text.
int FixedSize(HelperMessageKind kind) {
  switch (kind) {
    case HelperMessageKind::kHello:
      return 4;
    case HelperMessageKind::kCursor:
      return 1;
    case HelperMessageKind::kProgress:
      return 24;
    case HelperMessageKind::kEnd:
      // A flag byte, three 8-byte numbers and a trimmed byte: 1 + 24 + 1 = 26.
      return 26;
    case HelperMessageKind::kAnswer:
    case HelperMessageKind::kStop:
      return 0;
    case HelperMessageKind::kStatus:
    case HelperMessageKind::kMessage:
    case HelperMessageKind::kError:
      return -1;
  }
  return -2;  // not a kind of this protocol
}

}  // namespace

std::string HelperChannel::Encode(const HelperMessage& m) {
  // The kind byte first; the length goes in front once the body is whole.
  std::string body(1, static_cast<char>(m.kind));
  switch (m.kind) {
    case HelperMessageKind::kHello:
      PutNumber(body, static_cast<std::uint64_t>(m.numbers[0]), 4);
      break;
    case HelperMessageKind::kStatus:
      body.push_back(m.flag ? 1 : 0);
      body += m.text;
      break;
    case HelperMessageKind::kMessage:
    case HelperMessageKind::kError:
      body += m.text;
      break;
    case HelperMessageKind::kCursor:
      body.push_back(m.flag ? 1 : 0);
      break;
    case HelperMessageKind::kProgress:
      for (int i = 0; i < 3; ++i) PutNumber(body, static_cast<std::uint64_t>(m.numbers[i]), 8);
      break;
    case HelperMessageKind::kEnd:
      body.push_back(m.flag ? 1 : 0);
      for (int i = 0; i < 3; ++i) PutNumber(body, static_cast<std::uint64_t>(m.numbers[i]), 8);
      body.push_back(m.flag2 ? 1 : 0);
      break;
    case HelperMessageKind::kAnswer:
    case HelperMessageKind::kStop:
      break;
  }
  // A text too long for one message is cut: the protocol's limit holds.
  if (body.size() > kMaxMessage) body.resize(kMaxMessage);
  std::string out;
  // The length counts the kind byte, so kStop encodes as 01 00 00 00 09.
  PutNumber(out, body.size(), 4);
  return out + body;
}

bool HelperChannel::Send(const HelperMessage& message) {
  const std::string bytes = Encode(message);
  // The other side gone makes the write fail, not end this process: SIGPIPE
  // is held back on this thread for the write, and taken if it came.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool written = WriteAll(out_, bytes.data(), bytes.size());
  // A pending SIGPIPE is taken only when the signal was not already blocked before. The zero
  // timeout makes sigtimedwait return at once when none is pending.
  if (!written && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec now{};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

std::optional<HelperMessage> HelperChannel::Receive() {
  char head[4];
  if (!ReadAll(in_, head, sizeof head)) return std::nullopt;
  const std::uint64_t length = GetNumber(std::string(head, sizeof head), 0, 4);
  // A zero length would leave no kind byte to read.
  if (length == 0 || length > kMaxMessage) return std::nullopt;
  std::string body(static_cast<std::size_t>(length), '\0');
  if (!ReadAll(in_, body.data(), body.size())) return std::nullopt;
  HelperMessage m;
  m.kind = static_cast<HelperMessageKind>(static_cast<unsigned char>(body[0]));
  const int fixed = FixedSize(m.kind);
  const std::size_t payload = body.size() - 1;
  if (fixed == -2 || (fixed >= 0 && payload != static_cast<std::size_t>(fixed))) return std::nullopt;
  switch (m.kind) {
    case HelperMessageKind::kHello:
      m.numbers[0] = static_cast<std::int64_t>(GetNumber(body, 1, 4));
      break;
    case HelperMessageKind::kStatus:
      // Text kinds pass FixedSize with any size, but kStatus still needs its flag byte.
      if (payload < 1) return std::nullopt;
      m.flag = body[1] != 0;
      m.text = body.substr(2);
      break;
    case HelperMessageKind::kMessage:
    case HelperMessageKind::kError:
      m.text = body.substr(1);
      break;
    case HelperMessageKind::kCursor:
      m.flag = body[1] != 0;
      break;
    case HelperMessageKind::kProgress:
      for (int i = 0; i < 3; ++i) m.numbers[i] = static_cast<std::int64_t>(GetNumber(body, 1 + 8 * i, 8));
      break;
    case HelperMessageKind::kEnd:
      m.flag = body[1] != 0;
      for (int i = 0; i < 3; ++i) m.numbers[i] = static_cast<std::int64_t>(GetNumber(body, 2 + 8 * i, 8));
      // body[26] is the last of 27 bytes: the kind, the flag, 24 bytes of numbers, then trimmed.
      m.flag2 = body[26] != 0;
      break;
    case HelperMessageKind::kAnswer:
    case HelperMessageKind::kStop:
      break;
  }
  return m;
}

}  // namespace kw
