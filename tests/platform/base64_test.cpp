// Base64 as the key provider stores keys: every length round-trips, and
// anything but strict padded base64 is refused, by both decoders (the one
// with vector instructions works on 16 characters at a time, so a fault
// would show at some positions only).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base64_internal.h"

namespace {

using tovplatform::base64::Decode;
using tovplatform::base64::DecodePortable;
using tovplatform::base64::Encode;

using Decoder = bool (*)(std::string_view, std::string&);
constexpr Decoder kDecoders[] = {Decode, DecodePortable};

std::string Bytes(std::size_t size, std::mt19937& rng) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::string Encoded(const std::string& bytes) {
  return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
}

TEST(Base64, KnownTextsInBothAlphabets) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(Encode(data, c.bytes.size(), false), c.standard);
    EXPECT_EQ(Encode(data, c.bytes.size(), true), c.url);
    for (Decoder decode : kDecoders) {
      std::string out = "left over";
      EXPECT_TRUE(decode(c.standard, out));
      EXPECT_EQ(out, c.bytes);
    }
  }
}

TEST(Base64, EveryLengthRoundTrips) {
  std::mt19937 rng(11);
  for (std::size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size, rng);
    for (Decoder decode : kDecoders) {
      std::string out;
      ASSERT_TRUE(decode(Encoded(bytes), out));
      EXPECT_EQ(out, bytes);
    }
  }
}

// A character outside the alphabet anywhere, or '=' anywhere but at the
// end, makes the whole text refused. ('=' as the last character is
// padding, a text of its own.)
TEST(Base64, AForeignCharacterAtAnyPositionIsRefused) {
  std::mt19937 rng(5);
  const std::string bytes = Bytes(90, rng);  // 120 characters, no padding
  const std::string text = Encoded(bytes);
  const char foreign[] = {'=', '-', '_', '*', ' ', '\n', '\0', '@', '[', '`', '{', ':', '\x80', '\xff'};
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char c : foreign) {
      if (c == '=' && at + 1 == text.size()) continue;
      std::string changed = text;
      changed[at] = c;
      for (Decoder decode : kDecoders) {
        std::string out = "left over";
        EXPECT_FALSE(decode(changed, out)) << "position " << at << " character " << int{c};
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

TEST(Base64, MalformedPaddingAndLengthsAreRefused) {
  const char* const cases[] = {
      "Zg", "Zg=", "Zm9vY", "=", "====", "Z===", "Zg=a", "Zg==Zg==", "Zm8=Zm9v", "Zg== ", " Zg==",
  };
  for (const char* text : cases) {
    for (Decoder decode : kDecoders) {
      std::string out;
      EXPECT_FALSE(decode(text, out)) << text;
    }
  }
}

}  // namespace
