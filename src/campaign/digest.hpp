// What the page needs to carry files with it: SHA-256 digests, so that a
// client can tell the control files it was made with, and Base64, which
// inlines the pictures.
#pragma once

#include <string>
#include <string_view>

namespace torva::campaign {

// The SHA-256 digest (FIPS 180-4) of the bytes, in 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Base64 (RFC 4648, with padding, without line breaks).
std::string base64(std::string_view bytes);

} // namespace torva::campaign
