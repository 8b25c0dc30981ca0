#pragma once
// Base64 of RFC 4648 with the standard alphabet and '=' padding. Decoding skips blanks, tabs,
// carriage returns and line feeds anywhere; any other character, a length that is not a multiple of
// four or misplaced padding throws Failure(FormatError). Bytes are held in std::string.
#include <string>
#include <string_view>

namespace quorvel::base64 {

std::string Decode(std::string_view text);
// Padded, without line breaks.
std::string Encode(std::string_view bytes);

}  // namespace quorvel::base64
