// Standard base64 (RFC 4648 section 4: "+" and "/", "=" padding) for sealed values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vmq::util::crypt {

// AppendBase64 appends the padded standard base64 text of data.
void AppendBase64(std::string& out, std::span<const std::uint8_t> data);

// DecodedBase64Size is the number of bytes text decodes to, 0 when its length is not a
// multiple of 4 (which DecodeBase64 refuses anyway).
std::size_t DecodedBase64Size(std::string_view text);

// DecodeBase64 decodes padded standard base64 into out, which holds DecodedBase64Size bytes.
// Strict: no blanks or line feeds, padding required, unused trailing bits zero, so that a
// text decodes only if it is the one encoding of its bytes.
bool DecodeBase64(std::string_view text, std::uint8_t* out);

}  // namespace vmq::util::crypt
