// Percent-encoding of text the way web addresses carry it: every byte that is not an ASCII letter
// or digit, nor one of the kept punctuation characters, becomes "%XX" (upper-case hex, UTF-8
// bytes); and its decoding. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorewell::percent {

// The punctuation that the page's address functions leave as is: encodeURIComponent, and
// encodeURI, which also keeps the characters that separate the parts of an address.
inline constexpr std::string_view kUriComponentKept = "-_.!~*'()";
inline constexpr std::string_view kUriKept = "-_.!~*'();,/?:@&=+$#";
// The unreserved punctuation of a URL: what one path segment carries as is.
inline constexpr std::string_view kUnreservedKept = "-_.~";

std::string encode(std::string_view text, std::string_view kept);
// Each "%XX" becomes its byte, once; none for a malformed escape or a NUL byte.
std::optional<std::string> decode(std::string_view text);
// Each "%XX" becomes its byte, once; a '%' without two hex digits after it stays as it is.
// For names read from a server, which may not have encoded them.
std::string decode_lenient(std::string_view text);

}  // namespace lorewell::percent
