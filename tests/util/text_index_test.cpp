#include "util/text_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ustel {
namespace {

// Positions follow first additions; repeats find the first; growth past the
// room asked for keeps every key findable; absent keys, the empty text among
// them, are not found until added.
TEST(TextIndex, AddsFindsAndGrows) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i)
    texts.push_back("pages/section-" + std::to_string(i % 97) + "/" + std::to_string(i));
  for (size_t room : {size_t{0}, size_t{10}, size_t{5000}}) {
    TextIndex index = make_text_index(room);
    EXPECT_EQ(find_text(index, ""), std::string_view::npos);
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(add_text(index, texts[i]), std::make_pair(i, true)) << room;
      EXPECT_EQ(add_text(index, texts[i / 2]), std::make_pair(i / 2, false)) << room;
    }
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(find_text(index, texts[i]), i) << room;
    EXPECT_EQ(find_text(index, "pages/section-1/"), std::string_view::npos);
    EXPECT_EQ(find_text(index, ""), std::string_view::npos);
    EXPECT_EQ(add_text(index, ""), std::make_pair(texts.size(), true));
    EXPECT_EQ(find_text(index, ""), texts.size());
  }
  TextIndex unset;  // never made: empty, and still usable
  EXPECT_EQ(find_text(unset, "x"), std::string_view::npos);
  EXPECT_EQ(add_text(unset, "x"), std::make_pair(size_t{0}, true));
  EXPECT_EQ(find_text(unset, "x"), 0u);
}

}  // namespace
}  // namespace ustel
