// libFuzzer target: the index.html rewrite of fetch-deps. Any document must
// be rewritten without a crash, and a second rewrite of the result must
// change nothing (a second run of the command leaves the file alone).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "remote/cdn_deps.h"
#include "remote/index_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the local font stylesheets: none, one or two.
  static const std::vector<std::string> FONT_SETS[] = {
      {},
      {"assets/required/vendors/fonts/inter.css"},
      {"assets/required/vendors/fonts/inter.css",
       "assets/required/vendors/fonts/jetbrains-mono.css"},
  };
  const std::vector<std::string>& fonts = FONT_SETS[data[0] % 3];
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);

  ustel::IndexPatch once = ustel::patch_index_text(html, ustel::CDN_DEPS, fonts);
  ustel::IndexPatch twice = ustel::patch_index_text(once.html, ustel::CDN_DEPS, fonts);
  if (twice.html != once.html) {
    std::fprintf(stderr, "first:\n%s\n---- second:\n%s\n", once.html.c_str(), twice.html.c_str());
    __builtin_trap();
  }
  return 0;
}
