// Case changes on program paths touch the 26 ASCII letters and no other byte,
// whatever the locale: a byte above 127 of a file name stays as it is.

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace kw {
namespace {

TEST(AsciiCase, OnlyTheTwentySixLettersChange) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool lower = i >= 'a' && i <= 'z';
    const bool upper = i >= 'A' && i <= 'Z';
    EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(i - 32) : c) << "byte " << i;
    EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(i + 32) : c) << "byte " << i;
  }
}

TEST(AsciiCase, AStringKeepsItsOtherBytes) {
  EXPECT_EQ(AsciiLower(std::string("C:\\Data\\\xC4rger \xD6L.TXT")), "c:\\data\\\xC4rger \xD6l.txt");
  EXPECT_EQ(AsciiLower(std::string()), "");
}

}  // namespace
}  // namespace kw
