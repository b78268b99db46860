/*
 * Finds the version a site declares in its configuration and judges it against the versions this
 * tool supports. The first line is decoded to code points and searched for the marker, and the
 * captured text is later split into big integers and compared part by part. The resulting status
 * carries a code and a message, and the last step turns that into an exception, a warning or
 * silence.
 */
#include "site/version.h"

#include <unicode/uchar.h>

#include <system_error>

#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace ustel {

namespace {

bool is_decimal_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// One character of the fixed "ustel v" prefix, matched without regard to case
// (including the long s, which folds to s).
bool prefix_char_matches(char32_t c, char expected) {
  if (c < 0x80) {
    char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == expected;
  }
  return expected == 's' && c == U'\u017F';
}

// The marker "ustel v(\d+\.\d+)" searched from `start`; the captured version
// text or nullopt.
std::optional<std::u32string> match_at(const std::u32string& line, size_t start) {
  // Must stay lower case, since the line's characters are lowered before they are compared.
  static const char prefix[] = "ustel v";
  size_t i = start;
  for (const char* p = prefix; *p; ++p, ++i) {
    if (i >= line.size() || !prefix_char_matches(line[i], *p)) return std::nullopt;
  }
  size_t begin = i;
  while (i < line.size() && is_decimal_digit(line[i])) ++i;
  // At least one digit and then a dot are required; the bounds check comes before the dot is read.
  if (i == begin || i >= line.size() || line[i] != U'.') return std::nullopt;
  size_t dot = i++;
  while (i < line.size() && is_decimal_digit(line[i])) ++i;
  // No digit followed the dot, as in "ustel v1.".
  if (i == dot + 1) return std::nullopt;
  // Only two numbers are captured: "ustel v0.4.1" gives "0.4".
  return line.substr(begin, i - begin);
}

}  // namespace

std::optional<std::string> find_version_marker(const std::string& first_line) {
  std::u32string line = decode_utf8(first_line);
  // Tries each position from the left, so the marker may follow other text such as a comment sign,
  // and the first match wins.
  for (size_t start = 0; start < line.size(); ++start) {
    if (auto m = match_at(line, start)) return encode_utf8(*m);
  }
  return std::nullopt;
}

std::optional<std::string> read_site_version(const std::filesystem::path& site_path) {
  std::filesystem::path file = site_path / "config.yml";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  // Without a line break, find gives npos and substr takes the whole text.
  return find_version_marker(text->substr(0, text->find('\n')));
}

// Splits at dots, so "0.4.0" gives 0, 4, 0. Characters that are neither dots nor digits are
// dropped, and an empty text gives a single 0.
std::vector<mpz_class> _parse_ver(const std::string& v) {
  std::vector<mpz_class> parts;
  std::u32string text = decode_utf8(v);
  std::string digits;
  auto flush = [&] {
    // mpz_class throws on an empty string, so a part without digits becomes 0.
    parts.emplace_back(digits.empty() ? mpz_class(0) : mpz_class(digits));
    digits.clear();
  };
  for (char32_t c : text) {
    if (c == U'.') {
      flush();
    } else {
      // Any decimal digit counts by its numeric value.
      int value = u_charDigitValue(static_cast<UChar32>(c));
      // Digits of other scripts are rewritten as ASCII, the form mpz_class can read.
      if (value >= 0) digits.push_back(static_cast<char>('0' + value));
    }
  }
  flush();
  return parts;
}

namespace {

// Returns -1, 0 or 1. The shorter version is padded with zeros, so 0.4 equals 0.4.0.
int compare_versions(const std::vector<mpz_class>& a, const std::vector<mpz_class>& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    mpz_class x = i < a.size() ? a[i] : 0;
    mpz_class y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

VersionStatus version_status(const std::string& site_version) {
  auto site = _parse_ver(site_version);
  // The minimum is tested first, because a version below it is also older than the tool and would
  // otherwise be reported as merely outdated. With the current constants, 0.2 is unsupported, 0.3
  // outdated, 0.4 ok and 0.5 newer.
  if (compare_versions(site, _parse_ver(MIN_SUPPORTED_VERSION)) < 0)
    return {"unsupported",
            "v" + site_version + " — below minimum supported v" + MIN_SUPPORTED_VERSION};
  int against_cli = compare_versions(site, _parse_ver(CLI_VERSION));
  if (against_cli < 0)
    return {"outdated", "v" + site_version + " — update available (CLI is v" + CLI_VERSION + ")"};
  if (against_cli > 0)
    return {"newer", "v" + site_version + " — site newer than CLI (consider upgrading ustel)"};
  return {"ok", "v" + site_version};
}

// Matches the exact code strings set by version_status, so a code renamed there must be renamed
// here too; an unknown one passes silently.
void check_version_status(const VersionStatus& status) {
  if (status.code == "unsupported")
    throw CommandError{"Site version not supported: " + status.message};
  if (status.code == "outdated" || status.code == "newer")
    print_line("Warning: " + status.message, Colour::yellow);
}

}  // namespace ustel
