// Request heads, paths and byte ranges, read from bytes.
#include "util/http_message.h"

#include <gtest/gtest.h>

namespace ustel {
namespace {

TEST(HttpMessage, FindsTheEndOfAHeadWithinBounds) {
  struct Case {
    std::string bytes;
    HeadScan scan;
    size_t length;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nnext", HeadScan::complete, 27},
      {"GET / HTTP/1.1\nHost: a\n\n", HeadScan::complete, 24},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadScan::complete, 22},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadScan::incomplete, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", HeadScan::incomplete, 0},
      {"GET / HTTP/1.1\r\n" + std::string(100, 'x'), HeadScan::too_large, 0},
      {"GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n", HeadScan::too_large, 0},
      {"GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", HeadScan::complete, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // With 64 and 4, a head of 116 bytes is too large, and so is a request line with four headers
    // at only 40 bytes, while one with three headers is complete at 36. The length counts leading
    // blank lines and the closing one but not what follows: 16 + 9 + 2 = 27 leaves "next" out.
    HeadEnd end = find_request_head(c.bytes, 64, 4);
    EXPECT_EQ(end.scan, c.scan);
    EXPECT_EQ(end.length, c.length);
  }
}

TEST(HttpMessage, ParsesOnlyWellFormedHeads) {
  std::optional<ServerRequest> r =
      parse_request_head("GET /a%20b?x=1 HTTP/1.0\r\nHost:  h:1 \r\nX-A:\r\nhost: again\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->target, "/a%20b?x=1");
  EXPECT_EQ(r->minor_version, 0);
  ASSERT_EQ(r->headers.size(), 3u);
  // Names match in any case, and the first of two equal names wins. Spaces around the value are
  // dropped, and only the first colon splits the line, so h:1 stays whole. A header with an empty
  // value gives a pointer to an empty string, an absent one a null pointer.
  EXPECT_EQ(*header_value(*r, "HOST"), "h:1");
  EXPECT_EQ(*header_value(*r, "x-a"), "");
  EXPECT_EQ(header_count(*r, "Host"), 2u);
  EXPECT_EQ(header_value(*r, "Range"), nullptr);

  for (const char* bad :
       {"GET /\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n", "GET / HTTP/2.0\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty name\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", "GET /\x7f HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_request_head(bad));
  }
}

TEST(HttpMessage, DecodesAndEncodesPaths) {
  // The query is cut off before decoding, so its broken %zz does not fail the path. %2F turns into
  // a real slash and %2e%2E into dots, so a decoded path can have more parts than the raw one.
  EXPECT_EQ(decoded_path("/a%2Fb%2e%2E/c?d=%zz"), "/a/b../c");
  EXPECT_EQ(decoded_path("/%00"), std::string(1, '/') + '\0');
  EXPECT_FALSE(decoded_path("/%zz"));
  EXPECT_FALSE(decoded_path("/%2"));
  EXPECT_FALSE(decoded_path("/%"));
  EXPECT_EQ(encoded_path("/a b/é?#%/"), "/a%20b/%C3%A9%3F%23%25/");
}

TEST(HttpMessage, ChoosesWhatARangeAsksFor) {
  struct Case {
    const char* range;
    uint64_t size;
    RangeKind kind;
    // Both count bytes: 2-5 gives 5 - 2 + 1 = 4, and -3 of 10 starts at 10 - 3 = 7. An end past
    // the last byte, even one too big for 64 bits, is cut back to it, so 8-1000 of 10 gives 2
    // bytes.
    uint64_t first, length;
  } cases[] = {
      {"bytes=2-5", 10, RangeKind::part, 2, 4},
      {"Bytes = 2-5", 10, RangeKind::whole, 0, 0},
      {"BYTES=2-", 10, RangeKind::part, 2, 8},
      {"bytes=-3", 10, RangeKind::part, 7, 3},
      {"bytes=-30", 10, RangeKind::part, 0, 10},
      {"bytes=8-1000", 10, RangeKind::part, 8, 2},
      {"bytes=9-9", 10, RangeKind::part, 9, 1},
      {"bytes=0-99999999999999999999999", 10, RangeKind::part, 0, 10},
      {"bytes=10-", 10, RangeKind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 10, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-0", 10, RangeKind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, RangeKind::unsatisfiable, 0, 0},
      {"bytes=20-30, 2-3", 10, RangeKind::part, 2, 2},  // one satisfiable
      {"bytes=0-0,2-3", 10, RangeKind::whole, 0, 0},
      {"bytes=20-30,40-", 10, RangeKind::unsatisfiable, 0, 0},
      {"bytes=5-2", 10, RangeKind::whole, 0, 0},
      {"bytes=a-b", 10, RangeKind::whole, 0, 0},
      {"bytes=-", 10, RangeKind::whole, 0, 0},
      {"bytes=1", 10, RangeKind::whole, 0, 0},
      {"bytes=", 10, RangeKind::whole, 0, 0},
      {"bytes=,", 10, RangeKind::whole, 0, 0},
      {"items=0-1", 10, RangeKind::whole, 0, 0},
      {"bytes=1-2,x", 10, RangeKind::whole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // Malformed text, another unit or two satisfiable ranges give whole, and one bad item, as in
    // 1-2,x, spoils the list. Well-formed ranges of which none reaches a byte give unsatisfiable,
    // as every range of an empty file does here.
    RangeChoice r = choose_range(c.range, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == RangeKind::part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

}  // namespace
}  // namespace ustel
