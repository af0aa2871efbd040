// Base64 (RFC 4648) as the key provider stores keys and writes instance
// passwords: standard base64 with padding, and base64url without it.
// Internal to the platform library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace tovplatform::base64 {

// Encode gives `size` bytes of `data` in standard base64 with padding, or
// in base64url without padding when `url` is true.
TOV_EXPORT std::string Encode(const unsigned char* data, std::size_t size, bool url);

// Decode reads standard base64 with padding, strictly, into `out`: the
// length is a multiple of four, every character is of the alphabet, and
// '=' only ends the last group (one or two of them). False, with `out`
// empty, for anything else. `out` may be a secret's storage: it is sized
// once and filled in place.
TOV_EXPORT bool Decode(std::string_view text, std::string& out);

// DecodePortable is Decode without the vector instructions Decode uses
// where the processor has them (SSSE3): the same answers, for the
// machines without them and for tests.
TOV_EXPORT bool DecodePortable(std::string_view text, std::string& out);

}  // namespace tovplatform::base64
