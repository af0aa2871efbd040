// Base64 decoding: the decoder that uses vector instructions and the one
// that does not must agree on every input, in what they accept and in the
// bytes they give, and what either accepts must encode back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base64_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string fast;
  std::string portable;
  const bool fast_ok = tovplatform::base64::Decode(text, fast);
  const bool portable_ok = tovplatform::base64::DecodePortable(text, portable);
  if (fast_ok != portable_ok || fast != portable) std::abort();
  if (fast_ok) {
    // Strict decoding has one text per byte string, but for the unused
    // bits of a padded last group, which encoding writes as zeros.
    const std::string again = tovplatform::base64::Encode(
        reinterpret_cast<const unsigned char*>(fast.data()), fast.size(), false);
    const std::size_t exact = !text.empty() && text.back() == '=' ? text.size() - 4 : text.size();
    if (again.size() != text.size() || again.compare(0, exact, text.substr(0, exact)) != 0) std::abort();
  }
  return 0;
}
