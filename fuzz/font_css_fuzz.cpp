// libFuzzer target: the font stylesheet parser of fetch-deps. Any stylesheet
// gives a localised copy or a described error, never a crash; every font
// file it names has a distinct, safe local name that the copy uses.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "remote/bunny_fonts.h"
#include "util/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view css(reinterpret_cast<const char*>(data), size);
  const std::string css_url = "https://fonts.bunny.net/css?family=inter:400,700";
  ustel::LocalFontCss local;
  try {
    local = ustel::localise_font_css(css, css_url, "inter");
  } catch (const ustel::CommandError& e) {
    if (e.message.find(css_url) == std::string::npos) __builtin_trap();
    return 0;
  }
  std::set<std::string> names;
  for (const auto& [url, name] : local.files) {
    if (url.rfind("https://fonts.bunny.net/", 0) != 0) __builtin_trap();
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos)
      __builtin_trap();
    if (!names.insert(name).second) __builtin_trap();
    if (local.css.find("inter/" + name) == std::string::npos) __builtin_trap();
  }
  return 0;
}
