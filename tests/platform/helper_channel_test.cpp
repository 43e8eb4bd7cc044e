// The messages between the program and the free-space helper: each kind
// comes out as it went in, and whatever breaks the protocol ends the
// conversation instead of being taken for a message.

#include "platform/helper_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kw {
namespace {

// The bytes written into a pipe, then read back as messages.
std::vector<HelperMessage> ReadBack(const std::string& bytes, bool* endedClean = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Room for the longest message and more: the bytes are written before
  // anything is read.
  EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 18);
  // Closing the write end next lets Receive see the end of the stream after the last byte.
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  HelperChannel channel(fds[0], -1);
  std::vector<HelperMessage> out;
  while (auto m = channel.Receive()) out.push_back(*m);
  ::close(fds[0]);
  if (endedClean != nullptr) *endedClean = true;
  return out;
}

// Fills numbers from the start and leaves the rest as the constructor set them. The tests pass at
// most three, matching the three that are compared.
HelperMessage Make(HelperMessageKind kind, std::string text = {}, std::vector<std::int64_t> numbers = {},
                   bool flag = false, bool flag2 = false) {
  HelperMessage m(kind, std::move(text));
  for (std::size_t i = 0; i < numbers.size(); ++i) m.numbers[i] = numbers[i];
  m.flag = flag;
  m.flag2 = flag2;
  return m;
}

TEST(HelperChannel, EveryKindComesOutAsItWentIn) {
  // Covers empty texts, values above 32 bits, a negative number and both flags, so each field must
  // survive the encoding.
  const std::vector<HelperMessage> sent = {
      Make(HelperMessageKind::kHello, {}, {1}),
      Make(HelperMessageKind::kStatus, "Wiping unused space...12 M", {}, true),
      Make(HelperMessageKind::kStatus, "", {}, false),
      Make(HelperMessageKind::kMessage, "Cleanup temp file"),
      Make(HelperMessageKind::kCursor, {}, {}, true),
      Make(HelperMessageKind::kProgress, {}, {5'000'000'000LL, 9'990'000'000LL, 123'456}),
      Make(HelperMessageKind::kError, "I/O error 5: Input/output error"),
      Make(HelperMessageKind::kEnd, {}, {1 << 30, (1LL << 30) - 5, 51}, true, true),
      Make(HelperMessageKind::kEnd, {}, {0, -1, 0}, false, false),
      Make(HelperMessageKind::kAnswer),
      Make(HelperMessageKind::kStop),
  };
  std::string bytes;
  // All messages share one stream, so the framing alone must tell where each one ends.
  for (const auto& m : sent) bytes += HelperChannel::Encode(m);
  const auto got = ReadBack(bytes);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, sent[i].kind);
    EXPECT_EQ(got[i].text, sent[i].text);
    EXPECT_EQ(got[i].flag, sent[i].flag);
    EXPECT_EQ(got[i].flag2, sent[i].flag2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[i].numbers[k], sent[i].numbers[k]);
  }
}

// The length comes low byte first in four bytes. For example, 258 gives 02 01 00 00.
std::string Header(std::uint32_t length) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return bytes;
}

struct BrokenCase {
  const char* name;
  std::string bytes;  // after one good message
};

class BrokenMessage : public ::testing::TestWithParam<BrokenCase> {};

// A good message follows the broken one; it is not read, which shows reading stopped at the break
// rather than skipping it.
TEST_P(BrokenMessage, EndsTheConversationAfterTheGoodOnes) {
  const std::string good = HelperChannel::Encode(Make(HelperMessageKind::kStop));
  const auto got = ReadBack(good + GetParam().bytes + good);
  ASSERT_EQ(got.size(), 1u) << "nothing after the broken message is read";
  EXPECT_EQ(got[0].kind, HelperMessageKind::kStop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenMessage,
    ::testing::Values(BrokenCase{"Empty", Header(0)}, BrokenCase{"TooLong", Header(HelperChannel::kMaxMessage + 1)},
                      BrokenCase{"CutShortInItsHead", std::string("\x05\x00", 2)},
                      BrokenCase{"UnknownKind", Header(1) + std::string(1, '\x63')},
                      BrokenCase{"KindZero", Header(1) + std::string(1, '\0')},
                      BrokenCase{"HelloOfTheWrongSize", Header(3) + std::string("\x01\x01\x00", 3)},
                      BrokenCase{"StopWithAPayload", Header(2) + std::string("\x09\x01", 2)},
                      BrokenCase{"StatusWithoutItsFlag", Header(1) + std::string(1, '\x02')}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(HelperChannel, AMessageCutShortInItsBodyIsNoMessage) {
  const std::string whole = HelperChannel::Encode(Make(HelperMessageKind::kMessage, "Cleanup temp file"));
  // Without its last byte, the stream ends before the body is complete, and nothing is returned.
  EXPECT_TRUE(ReadBack(whole.substr(0, whole.size() - 1)).empty());
}

TEST(HelperChannel, ATextTooLongForOneMessageIsCutToTheLimit) {
  const std::string bytes = HelperChannel::Encode(Make(HelperMessageKind::kError, std::string(200'000, 'x')));
  const auto got = ReadBack(bytes);
  ASSERT_EQ(got.size(), 1u);
  // The text is cut so the whole message fits kMaxMessage, and the one byte left over goes to the
  // kind. 200000 bytes still fit in the enlarged pipe.
  EXPECT_EQ(got[0].text.size(), HelperChannel::kMaxMessage - 1);
}

}  // namespace
}  // namespace kw
