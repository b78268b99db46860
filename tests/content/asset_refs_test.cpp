#include "content/asset_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ustel {
namespace {

struct RefCase {
  std::string text;
  std::vector<std::string> refs;
};

TEST(AssetRefs, MatchesPathCharactersLeftToRight) {
  const RefCase cases[] = {
      {"![logo](assets/images/logo.png)", {"assets/images/logo.png"}},
      {"see ../assets/x.png here", {"assets/x.png"}},
      {"https://cdn.example.com/assets/lib.js", {"assets/lib.js"}},
      {"Get assets/file.pdf.", {"assets/file.pdf."}},
      {"assets/ x", {}},
      {"assets/", {}},
      {"myassets/x.png", {"assets/x.png"}},
      {"assets/my%20file.png", {"assets/my"}},
      {"assets/logo.png?v=2", {"assets/logo.png"}},
      {"assets/a+b assets/c~d 'assets/e' \"assets/f\"",
       {"assets/a", "assets/c", "assets/e", "assets/f"}},
      {"Assets/x.png ASSETS/y", {}},
      {"assets/assets/x", {"assets/assets/x"}},
      {"assets/a_b-c/d.e\nassets/second", {"assets/a_b-c/d.e", "assets/second"}},
      {"assets/ assets/ok", {"assets/ok"}},
      // Letters and numbers of any script; combining marks end the match.
      {"assets/фото/日本.png", {"assets/фото/日本.png"}},
      {"assets/x²½٣.png", {"assets/x²½٣.png"}},
      {"assets/cafe\u0301.png", {"assets/cafe"}},
      {"assets/a\u00A0b", {"assets/a"}},
      {"assets/\u0301x", {}},
      {"assets/a\xFF"
       "b",
       {"assets/a"}},  // an invalid byte ends the match
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_asset_references(c.text), c.refs);
  }
}

// The search tries sixteen places at a time: a reference, or a near miss,
// must be judged the same wherever it stands, up to the very end.
TEST(AssetRefs, FoundAtEveryOffset) {
  for (size_t offset = 0; offset < 40; ++offset) {
    for (size_t tail = 0; tail < 20; tail += 3) {
      std::string lead(offset, 'a'), after(tail, ' ');
      SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(tail));
      EXPECT_EQ(find_asset_references(lead + "assets/x.png" + after),
                std::vector<std::string>{"assets/x.png"});
      EXPECT_EQ(find_asset_references(lead + "assets/b"), std::vector<std::string>{"assets/b"});
      for (const char* miss : {"assetsx/b", "asset/b", "axsets/b", "assets", "a/////b"})
        EXPECT_TRUE(find_asset_references(lead + miss + after).empty()) << miss;
    }
  }
}

}  // namespace
}  // namespace ustel
