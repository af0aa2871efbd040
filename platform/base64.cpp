#include "platform/base64_internal.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOV_BASE64_SSSE3 1
#endif

namespace tovplatform::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// kBits[k] maps each byte to the bits it gives as the k-th character of a
// group of four, and a byte that is not in the alphabet to kNotBase64, a
// bit above the group's 24.
constexpr std::uint32_t kNotBase64 = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kBits = [] {
  std::array<std::array<std::uint32_t, 256>, 4> bits{};
  for (std::size_t k = 0; k < 4; ++k) {
    bits[k].fill(kNotBase64);
    for (std::uint32_t i = 0; i < 64; ++i) {
      bits[k][static_cast<unsigned char>(kStandard[i])] = i << (18 - 6 * k);
    }
  }
  return bits;
}();

// DecodeGroups decodes the groups of `text` from character `from` on, up
// to its last group, which may be padded, and the last group; `to` has
// room for three bytes per group. The end of what was written, or null
// when a character is not base64.
char* DecodeGroups(std::string_view text, std::size_t from, char* to) {
  const auto bits = [&](std::size_t k, std::size_t i) {
    return kBits[k][static_cast<unsigned char>(text[i])];
  };
  // Every group but the last has no padding and is decoded by four
  // lookups; whether a character was outside the alphabet is asked once,
  // at the end.
  std::uint32_t seen = 0;
  const std::size_t last = text.size() - 4;
  for (std::size_t i = from; i < last; i += 4) {
    const std::uint32_t group = bits(0, i) | bits(1, i + 1) | bits(2, i + 2) | bits(3, i + 3);
    seen |= group;
    to[0] = static_cast<char>(group >> 16);
    to[1] = static_cast<char>(group >> 8);
    to[2] = static_cast<char>(group);
    to += 3;
  }
  const std::size_t pad = text[last + 3] != '=' ? 0 : text[last + 2] == '=' ? 2 : 1;
  const std::uint32_t group = bits(0, last) | bits(1, last + 1) |
                              (pad < 2 ? bits(2, last + 2) : 0) | (pad < 1 ? bits(3, last + 3) : 0);
  if (((seen | group) & kNotBase64) != 0) return nullptr;
  *to++ = static_cast<char>(group >> 16);
  if (pad < 2) *to++ = static_cast<char>(group >> 8);
  if (pad < 1) *to++ = static_cast<char>(group);
  return to;
}

#ifdef TOV_BASE64_SSSE3
// DecodeBlocksSsse3 decodes 16 characters (four groups, 12 bytes) at a
// time while a whole block lies before the last group, and returns how
// many characters it decoded, or text.size() + 1 when one is not base64.
//
// Each character is classed by ranges (A-Z, a-z, 0-9, '+', '/'); its
// class gives what is added to it to make its value (65 less for A-Z, 71
// less for a-z, 4 more for 0-9, 19 more for '+', 16 more for '/'). The
// values are then joined: pairs of characters into 12 bits (pmaddubsw,
// the first times 64), pairs of those into 24 bits (pmaddwd, the first
// times 4096), and the three bytes of each group put in order (pshufb).
__attribute__((target("ssse3"))) std::size_t DecodeBlocksSsse3(std::string_view text, char* to) {
  const auto in_range = [](__m128i v, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const std::size_t last = text.size() - 4;
  std::size_t i = 0;
  for (; i + 16 <= last; i += 16, to += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i upper = in_range(v, 'A', 'Z');
    const __m128i lower = in_range(v, 'a', 'z');
    const __m128i digit = in_range(v, '0', '9');
    const __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, plus)), slash);
    if (_mm_movemask_epi8(valid) != 0xFFFF) return text.size() + 1;
    const __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)), _mm_and_si128(plus, _mm_set1_epi8(19))),
                     _mm_and_si128(slash, _mm_set1_epi8(16))));
    const __m128i values = _mm_add_epi8(v, shift);
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(groups, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
    const std::uint32_t tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(to + 8, &tail, 4);
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

bool DecodeFrom(std::string_view text, std::string& out, bool vector) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  out.resize(text.size() / 4 * 3);
  std::size_t from = 0;
#ifdef TOV_BASE64_SSSE3
  if (vector && HasSsse3()) from = DecodeBlocksSsse3(text, out.data());
#else
  (void)vector;
#endif
  char* end = from > text.size() ? nullptr : DecodeGroups(text, from, out.data() + from / 4 * 3);
  if (end == nullptr) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return true;
}

}  // namespace

std::string Encode(const unsigned char* data, std::size_t size, bool url) {
  const char* alphabet = url ? kUrl : kStandard;
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = size - i < 3 ? size - i : 3;
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
    if (n > 2) group |= data[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out.push_back(alphabet[(group >> (18 - 6 * k)) & 0x3F]);
      } else if (!url) {
        out.push_back('=');  // base64url is written without padding
      }
    }
  }
  return out;
}

bool Decode(std::string_view text, std::string& out) { return DecodeFrom(text, out, true); }

bool DecodePortable(std::string_view text, std::string& out) { return DecodeFrom(text, out, false); }

}  // namespace tovplatform::base64
