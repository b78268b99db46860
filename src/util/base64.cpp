/*
 * Encodes in one pass: whole groups of three bytes first, then the one or two left over.
 */
#include "util/base64.h"

namespace ustel {

std::string base64_encode(std::string_view bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Without the inner cast, bytes from 0x80 up would sign-extend where char is signed and spoil
  // neighbouring digits.
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(DIGITS[(n >> shift) & 63]);
  }
  // One leftover byte gives two digits, two give three: "A" becomes "QQ==".
  if (i < bytes.size()) {
    bool two = i + 1 < bytes.size();
    unsigned n = (byte(i) << 16) | (two ? byte(i + 1) << 8 : 0);
    out.push_back(DIGITS[(n >> 18) & 63]);
    out.push_back(DIGITS[(n >> 12) & 63]);
    out.push_back(two ? DIGITS[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace ustel
