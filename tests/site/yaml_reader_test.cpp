/*
 * Checks read_yaml, which turns a text into either a Value or a YamlError with a description. Most
 * tests are tables that compare the result, rendered as one line of text, with the expected
 * rendering. The others build large or deeply nested documents to check the reader's limits, or
 * look at the Value itself where sharing and order matter. The last test pins complete error
 * descriptions, with position and excerpt.
 */
#include "site/yaml_reader.h"

#include <gtest/gtest.h>

#include <thread>

#include "site/yaml_test_support.h"
#include "site/yaml_text.h"

namespace ustel::test {
namespace {

struct Case {
  const char* text;
  const char* expected;  // show_read: the value, or "error: " and the first line
};

// Values and errors go through the same comparison. An error row covers the first line of the
// description, so positions are left to the tests that look at the whole of it.
void expect_reads(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(show_read(c.text), c.expected) << "document: " << c.text;
}

TEST(YamlReader, EmptyDocumentsAreNull) {
  expect_reads({
      {"", "null"},
      {"\n\n", "null"},
      {"# only a comment\n", "null"},
      {"---\n", "null"},
      {"--- # comment\n", "null"},
      {"---\n...\n", "null"},
      {"\xEF\xBB\xBF", "null"},
      {"~", "null"},
  });
}

TEST(YamlReader, StructuresKeepDocumentOrder) {
  // A repeated key keeps its first place and takes the last value: a, b, a gives a: 3, then b: 2.
  // Keys are the same when kind and value agree, so 0x10 and 16 are one key, but text '1' and
  // integer 1 are two.
  expect_reads({
      {"b: 1\na: 2\n", "{text \"b\": int 1, text \"a\": int 2}"},
      {"- x\n- [1, {k: v}]\n- {}\n- []\n",
       "[text \"x\", [int 1, {text \"k\": text \"v\"}], {}, []]"},
      {"author:\n", "{text \"author\": null}"},
      {"1: a\ntrue: b\n2024-01-05: c\n~: d\n",
       "{int 1: text \"a\", bool true: text \"b\", date 2024-01-05: text \"c\", null: text \"d\"}"},
      {"'1': quoted\n1: plain\n", "{text \"1\": text \"quoted\", int 1: text \"plain\"}"},
      {"a: 1\nb: 2\na: 3\n", "{text \"a\": int 3, text \"b\": int 2}"},
      {"0x10: a\n16: b\n", "{int 16: text \"b\"}"},
      {"text: |\n  line 1\n  line 2\n", "{text \"text\": text \"line 1\nline 2\n\"}"},
      {"q: '2024'\nd: \"yes\"\nb: >-\n  010\n",
       "{text \"q\": text \"2024\", text \"d\": text \"yes\", text \"b\": text \"010\"}"},
      {"=: x\n", "{text \"=\": text \"x\"}"},
  });
}

TEST(YamlReader, ExplicitTagsOverrideTheTable) {
  // A tag picks the kind, and the text must then have that kind's form: quoted '010' becomes the
  // octal integer 8, but !!float 1 is refused for want of a float's form. A lone ! makes the
  // scalar text. !!set drops the repeated a, while !!omap and !!pairs become lists of two-item
  // lists, so !!pairs can hold the key a twice.
  expect_reads({
      {"!!str 2024", "text \"2024\""},
      {"!!int '010'", "int 8"},
      {"!!float \"1.5\"", "float 1.5"},
      {"!!bool 'on'", "bool true"},
      {"!!null ''", "null"},
      {"!!timestamp '2024-01-05'", "date 2024-01-05"},
      {"!<tag:yaml.org,2002:int> 7", "int 7"},
      {"%TAG !y! tag:yaml.org,2002:\n--- !y!int 7", "int 7"},
      {"!!seq [1]", "[int 1]"},
      {"!!map {a: 1}", "{text \"a\": int 1}"},
      {"! 12", "text \"12\""},
      {"!!binary aGVsbG8=", "binary \"hello\""},
      {"!!binary |\n  aGVs\n  bG8=\n", "binary \"hello\""},
      {"!!set {a, b, a}", "set{text \"a\", text \"b\"}"},
      {"!!set\n? x\n? 1\n", "set{text \"x\", int 1}"},
      {"!!omap [a: 1, b: 2]", "[[text \"a\", int 1], [text \"b\", int 2]]"},
      {"!!pairs\n- a: 1\n- a: 2\n", "[[text \"a\", int 1], [text \"a\", int 2]]"},
      // Unreadable tags, and tagged scalars without their kind's form.
      {"!foo bar", "error: found the tag '!foo', which names no kind of value this reader accepts"},
      {"!!value =",
       "error: found the tag 'tag:yaml.org,2002:value', which names no kind of value "
       "this reader accepts"},
      {"!!merge <<: {}",
       "error: found the tag 'tag:yaml.org,2002:merge', which names no kind of "
       "value this reader accepts"},
      {"!!python/tuple [1]",
       "error: found the tag 'tag:yaml.org,2002:python/tuple', which names "
       "no kind of value this reader accepts"},
      {"a: !!int abc", "error: cannot read 'abc' as !!int"},
      {"a: !!bool y", "error: cannot read 'y' as !!bool"},
      {"a: !!float 1", "error: cannot read '1' as !!float"},
      {"a: !!null abc", "error: cannot read 'abc' as !!null"},
      {"a: !!int 0b_", "error: found an integer with the prefix 0b and no digits: '0b_'"},
      {"a: !!binary '*'", "error: cannot read '*' as !!binary"},
      {"!!str [1]", "error: found a sequence tagged !!str"},
      {"!!seq {a: 1}", "error: found a mapping tagged !!seq"},
      {"!!map [1]", "error: found a sequence tagged !!map"},
      {"!!set [1]", "error: found a sequence tagged !!set"},
      {"!!omap {a: 1}", "error: found a mapping tagged !!omap"},
      {"!!seq abc", "error: found a scalar tagged !!seq, which is a collection kind"},
      {"!!omap [1]", "error: expected a sequence of mappings with one key each for !!omap"},
      {"!!pairs [{a: 1, b: 2}]",
       "error: expected a sequence of mappings with one key each for "
       "!!pairs"},
  });
}

TEST(YamlReader, MergeKeysFollowYaml11) {
  // The key << merges when it is plain. In quotes, or tagged !!str, it is an ordinary text key.
  // What it merges must be a mapping or a list of mappings, so null is refused too, while an empty
  // mapping adds nothing. As a value or a list item, plain << and = are errors, and quotes make
  // them text.
  expect_reads({
      {"base: &b {x: 1, y: 2}\nthis:\n  <<: *b\n  y: 3\n",
       "{text \"base\": {text \"x\": int 1, text \"y\": int 2}, "
       "text \"this\": {text \"x\": int 1, text \"y\": int 3}}"},
      // Explicit keys win even when they come first; merged keys come first.
      {"y: 3\n<<: {x: 1, y: 2}\n", "{text \"x\": int 1, text \"y\": int 3}"},
      // In a sequence, an earlier mapping wins over a later one.
      {"<<: [{a: 1}, {a: 2, b: 2}]\n", "{text \"a\": int 1, text \"b\": int 2}"},
      {"- &a {k: 1}\n- <<: [*a]\n  j: 2\n",
       "[{text \"k\": int 1}, {text \"k\": int 1, text \"j\": int 2}]"},
      {"<<: {}\n", "{}"},
      {"'<<': {a: 1}\n", "{text \"<<\": {text \"a\": int 1}}"},
      {"!!str <<: 1\n", "{text \"<<\": int 1}"},
      {"<<: 1\n", "error: expected a mapping or a sequence of mappings to merge"},
      {"<<: [{a: 1}, 2]\n", "error: expected a mapping or a sequence of mappings to merge"},
      {"<<: ~\n", "error: expected a mapping or a sequence of mappings to merge"},
      {"a: <<\n",
       "error: found the plain scalar <<, which may stand only as a mapping key; "
       "quote it to make it text"},
      {"- <<\n",
       "error: found the plain scalar <<, which may stand only as a mapping key; quote "
       "it to make it text"},
      {"<<",
       "error: found the plain scalar <<, which may stand only as a mapping key; quote it "
       "to make it text"},
      {"note: =\n",
       "error: found the plain scalar =, which may stand only as a mapping key; "
       "quote it to make it text"},
      {"[=]",
       "error: found the plain scalar =, which may stand only as a mapping key; quote it "
       "to make it text"},
      {"note: '='\n", "{text \"note\": text \"=\"}"},
  });
}

TEST(YamlReader, AnchorsAndAliases) {
  // An anchor may be set again, and an alias takes the latest one before it: 1, 2, 2. A scalar's
  // anchor can be used at once, so a key may be its own value. An alias inside the collection it
  // names is refused, which keeps a value from containing itself. Collections cannot be keys, even
  // when they come in through an alias.
  expect_reads({
      {"a: &x hello\nb: *x\n", "{text \"a\": text \"hello\", text \"b\": text \"hello\"}"},
      {"- &x [1, 2]\n- *x\n", "[[int 1, int 2], [int 1, int 2]]"},
      {"- &x 1\n- &x 2\n- *x\n", "[int 1, int 2, int 2]"},
      {"&k key: *k", "{text \"key\": text \"key\"}"},
      {"a: *nothing\n", "error: found the alias *nothing, which names no anchor"},
      {"&a [1, *a]", "error: found the alias *a inside the collection it names"},
      {"&a {k: *a}", "error: found the alias *a inside the collection it names"},
      {"a: &x [1]\n*x : 2\n", "error: found a sequence or mapping as a mapping key"},
      {"? [1]\n: 2\n", "error: found a sequence or mapping as a mapping key"},
      {"{{a: 1}: 2}", "error: found a sequence or mapping as a mapping key"},
      {"? !!set {a}\n: 2\n", "error: found a sequence or mapping as a mapping key"},
  });
}

TEST(YamlReader, AliasesShareCollections) {
  // A "billion laughs" document: nine levels of nine aliases each stand for
  // 9^9 leaves, which must stay shared rather than be copied.
  std::string text = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Builds lines such as l1: &l1 [*l0, *l0, ...], each naming the line before nine times.
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) text += (k ? ", " : "") + prev;
    text += "]\n";
  }
  YamlResult r = read_yaml(text);
  ASSERT_TRUE(std::holds_alternative<Value>(r));
  const Mapping* m = as_mapping(std::get<Value>(r));
  ASSERT_NE(m, nullptr);
  // l0 to l9 make ten entries, and document order puts l9 last.
  ASSERT_EQ(m->items.size(), 10u);
  const auto& l9 = std::get<SequencePtr>(m->items[9].second.v);
  const auto& l8 = std::get<SequencePtr>(m->items[8].second.v);
  ASSERT_EQ(l9->size(), 9u);
  // Compares the pointers, not the contents: the nine items must be the one sequence stored under
  // l8. Comparing or printing the contents would walk through the full expansion and not finish in
  // any useful time.
  for (const Value& item : *l9) EXPECT_EQ(std::get<SequencePtr>(item.v), l8);
}

TEST(YamlReader, MergesAndAliasedTextCannotSwell) {
  const std::string too_much =
      "error: found aliases and merge keys that copy more data than the document could hold (64 "
      "times its length, plus 4 MiB)";
  // Each level merges the one before, so level n holds n keys: the copies
  // grow with the square of the document's length.
  std::string text = "m0: &m0 {k0: " + std::string(20000, 'x') + "}\n";
  // The long k0 text is passed down through 999 merges, about 20 MB of copies. The document has
  // some 53 KB, so its allowance is near 7.6 MB and the limit is passed on the way.
  for (int i = 1; i < 1000; ++i)
    text += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
            std::to_string(i - 1) + ", k" + std::to_string(i) + ": 1}\n";
  EXPECT_EQ(show_read(text), too_much);
  // Aliased text is copied, unlike aliased collections.
  std::string big = "a: &a " + std::string(100000, 'y') + "\nb: [";
  // 200 aliases of 100,000 characters again make 20 MB, against an allowance of about 10.6 MB for
  // a document of 101 KB.
  for (int i = 0; i < 200; ++i) big += "*a, ";
  EXPECT_EQ(show_read(big + "]\n"), too_much);
  // Well within the allowance.
  std::string fine = "base: &b {x: 1, y: 2}\nlist:\n";
  // An ordinary use of merge keys: 2000 items copy two short entries each. The limit must not get
  // in the way of such a document.
  for (int i = 0; i < 2000; ++i) fine += "- {<<: *b, z: " + std::to_string(i) + "}\n";
  EXPECT_TRUE(std::holds_alternative<Value>(read_yaml(fine)));
}

TEST(YamlReader, DeepNestingFailsCleanly) {
  const std::string too_deep_message = "error: found collections nested more than 1000 levels deep";
  // The brackets are never closed. The depth error has to come first, at level 1001, and not the
  // complaint about a missing bracket at the end, nor a stack overflow from going down 100,000
  // levels.
  for (const std::string& open : {std::string("["), std::string("{a: ")}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    text += "\n";
    EXPECT_EQ(show_read(text), too_deep_message);
  }
  std::string block;
  // Each "- " on the same line opens another block sequence inside the one before, so block style
  // has to meet the same limit as flow style.
  for (int i = 0; i < 100000; ++i) block += "- ";
  EXPECT_EQ(show_read(block), too_deep_message);
  // Exactly 1000 levels is still allowed. The start of the result is enough to tell a value from
  // an error.
  std::string fine = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(show_read(fine).substr(0, 3), "[[[");
  // Aliases can stack collections deeper than the text nests them.
  std::string aliased = "a: &a " + std::string(600, '[') + std::string(600, ']') +
                        "\nb: " + std::string(600, '[') + "*a" + std::string(600, ']');
  // In the text a and b each stay below the limit. With the alias put in, b holds 600 + 600
  // levels, so depth has to be counted through aliases and not just while parsing.
  EXPECT_EQ(show_read(aliased),
            "error: found collections nested more than 1000 levels deep (aliases included)");
}

TEST(YamlReader, HugeMappingsWithRepeatedKeys) {
  std::string text;
  // Each key appears twice, 3000 lines apart. k7 is set to 7 and then to 3007, and must stay the
  // eighth entry.
  for (int i = 0; i < 6000; ++i)
    text += "k" + std::to_string(i % 3000) + ": " + std::to_string(i) + "\n";
  YamlResult r = read_yaml(text);
  ASSERT_TRUE(std::holds_alternative<Value>(r));
  const Mapping* m = as_mapping(std::get<Value>(r));
  ASSERT_EQ(m->items.size(), 3000u);
  EXPECT_EQ(show_value(m->items[7].first), "text \"k7\"");
  EXPECT_EQ(show_value(m->items[7].second), "int 3007");
}

// Mappings find repeated keys by looking at each key while they are small
// and through an index once they are larger: a repeat keeps the first place
// and takes the later value on either side of that size.
TEST(YamlReader, RepeatedKeysAtEverySize) {
  // 15 to 18 lie closely around the size where the lookup changes, with small and larger mappings
  // on either side.
  for (int keys : {1, 2, 15, 16, 17, 18, 40}) {
    std::string text;
    for (int i = 0; i < keys; ++i)
      text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    // The first and the last key are repeated, since a slip at the change to the index would most
    // likely show at the ends. With a single key both repeats hit k0, so "last again" wins there.
    text += "k0: first again\nk" + std::to_string(keys - 1) + ": last again\nextra: x\n";
    YamlResult r = read_yaml(text);
    ASSERT_TRUE(std::holds_alternative<Value>(r)) << keys;
    const Mapping* m = as_mapping(std::get<Value>(r));
    // The two repeats add no entry; extra adds one.
    ASSERT_EQ(m->items.size(), static_cast<size_t>(keys + 1)) << keys;
    EXPECT_EQ(show_value(m->items.front().second),
              keys == 1 ? "text \"last again\"" : "text \"first again\"");
    EXPECT_EQ(show_value(m->items[keys - 1].first), "text \"k" + std::to_string(keys - 1) + "\"");
    EXPECT_EQ(show_value(m->items[keys - 1].second), "text \"last again\"");
    EXPECT_EQ(show_value(m->items.back().first), "text \"extra\"");
    // Keys of other kinds equal in value are the same key at any size too.
    YamlResult kinds = read_yaml(text + "1: a\n0x1: b\n");
    ASSERT_TRUE(std::holds_alternative<Value>(kinds));
    const Mapping* k = as_mapping(std::get<Value>(kinds));
    // 1 and 0x1 are the same integer and add one entry between them, which makes keys + 2 and
    // leaves "b" as its value.
    ASSERT_EQ(k->items.size(), static_cast<size_t>(keys + 2));
    EXPECT_EQ(show_value(k->items.back().second), "text \"b\"");
  }
}

// Each thread reads its documents with one parser, put back into its first
// state after every document: whatever the document before left in it (an
// error in mid-collection, tag directives, a second document), the next one
// reads as it does on a fresh thread, error positions included.
TEST(YamlReader, EachDocumentReadsAsIfFirst) {
  // These stop the parser at different points: inside open collections, after tag directives, in a
  // quoted scalar, at a second document. The last one also has a key of 70,000 characters, so its
  // buffers have grown by the time it fails.
  const std::string before[] = {
      "a: [1, 2\nb: 3\n",
      "%TAG !e! tag:example.com,2000:\n--- !e!thing 1\n",
      "%TAG !e! tag:example.com,2000:\n---\na: [x, {b: 'unclosed\n",
      "a: b: c\n",
      "- x\n y: z\n",
      "a: 1\n---\nb: 2\n",
      "&a [*a]\n",
      "key: |\n\tx\n",
      std::string(70000, 'x') + ": [" + std::string(10, '{'),
  };
  // Some of these read well and some fail, so both values and error positions are compared. The
  // one with %TAG declares the same handle as two of the texts before, and must not meet a handle
  // left over from them.
  const std::string after[] = {
      "title: x\nsort: 3\n", "a: [1, {b: c}]\n", "%TAG !e! tag:example.com,2000:\n--- !e!thing 1\n",
      "a:\n  - b\n c\n",     "x: 'y\n",
  };
  auto read_all = [&] {
    std::vector<std::string> out;
    for (const std::string& text : after) {
      YamlResult r = read_yaml(text);
      auto e = std::get_if<YamlError>(&r);
      // The whole description is kept, because a wrong line or column is how leftover state could
      // show when the kind of error is still right.
      out.push_back(e ? "error: " + e->description : show_value(std::get<Value>(r)));
    }
    return out;
  };
  std::vector<std::string> fresh;
  // A new thread starts with a parser that has read nothing, which gives the reference. join comes
  // before fresh is used, so the two threads do not touch it at once.
  std::thread([&] { fresh = read_all(); }).join();
  for (const std::string& text : before) {
    // The result is dropped on purpose; the call is made for the state it leaves in this thread's
    // parser.
    read_yaml(text);
    EXPECT_EQ(read_all(), fresh) << "after: " << text.substr(0, 60);
  }
}

// The check for characters outside the printable set passes plain ASCII in
// blocks; it must find the first one wherever it stands in a block.
TEST(YamlReader, UnprintableCharacterFoundAtEveryOffset) {
  // Covers single control bytes, a control character of two bytes and a byte that is not UTF-8.
  // For the two-byte one, the offset reported must be that of its first byte.
  for (const char* bad : {"\x01", "\x7F", "\x1F", "\xC2\x80", "\xFF"}) {
    for (size_t offset = 0; offset < 40; ++offset) {
      // Tabs are below 0x20 and still allowed. With a lead of tabs, a block cannot be judged by
      // that bound alone, and the search has to go on past them to the bad character.
      for (const std::string& lead : {std::string(offset, 'a'), std::string(offset, '\t')}) {
        std::string text = lead + bad + std::string(20, 'b');
        std::optional<TextProblem> p = find_unprintable_character(text);
        ASSERT_TRUE(p) << offset;
        EXPECT_EQ(p->offset, offset) << offset;
      }
    }
  }
  std::string fine;
  for (int c = 0x20; c < 0x7F; ++c) fine += static_cast<char>(c);
  fine += "\t\n\r\xC2\x85\xC3\xA9\xF0\x9F\x98\x80";
  // One copy is 106 bytes, no multiple of 8 or 16, so the three copies place the same characters
  // differently within blocks of those sizes.
  EXPECT_FALSE(find_unprintable_character(fine + fine + fine));
}

TEST(YamlReader, ReservedDirectivesAreIgnored) {
  // A directive with an unknown name is skipped to the end of its line. A second %YAML, a %
  // without a name, and a directive after content has begun are errors.
  expect_reads({
      {"%FOO bar\t baz\n--- 1\n", "int 1"},
      {"# c\n%FOO\n%YAML 1.1\n---\na: 1\n", "{text \"a\": int 1}"},
      {"%YAML 1.1\n%YAML 1.1\n--- 1\n", "error: found duplicate %YAML directive"},
      {"%\n--- 1\n", "error: while scanning a directive"},
      {"a: 1\n%FOO\n", "error: while scanning a directive"},
  });
}

TEST(YamlReader, OneDocumentOnly) {
  // A closing ... is accepted, but another document is refused even after it, rather than being
  // dropped without a word.
  expect_reads({
      {"a: 1\n---\nb: 2\n", "error: expected a single document in the stream"},
      {"--- a\n--- b\n", "error: expected a single document in the stream"},
      {"a\n...\n---\nb\n", "error: expected a single document in the stream"},
      {"--- a\n...\n", "text \"a\""},
  });
}

TEST(YamlReader, ByteOrderMarkIsSkippedOnlyAtTheStart) {
  // The literals are split after \xBF because a hex escape takes as many hex digits as follow it:
  // \xBFa or \xBFb would be read as one escape. Past the start of the text the mark is an ordinary
  // character, so "- 2" behind one is no longer a list item, and the document fails.
  expect_reads({
      {"\xEF\xBB\xBF"
       "a: 1\n",
       "{text \"a\": int 1}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a\n",
       "text \"\xEF\xBB\xBF"
       "a\""},
      {"a: 1\n\xEF\xBB\xBF"
       "b: 2\n",
       "{text \"a\": int 1, text \"\xEF\xBB\xBF"
       "b\": int 2}"},
      {"- 1\n\xEF\xBB\xBF- 2\n", "error: while scanning a simple key"},
      {"a: x\xEF\xBB\xBFy\n", "{text \"a\": text \"x\xEF\xBB\xBFy\"}"},
      {"a: '\xEF\xBB\xBF'\n", "{text \"a\": text \"\xEF\xBB\xBF\"}"},
      // Private-use characters stand in for the mark inside the reader.
      {"\xEE\x80\x80: \xEF\xBB\xBF\xEE\x80\x81\n",
       "{text \"\xEE\x80\x80\": text \"\xEF\xBB\xBF\xEE\x80\x81\"}"},
  });
}

TEST(YamlReader, CharactersOutsideThePrintableSetAreRefused) {
  // The first text gives its length, since a plain literal would end at the NUL. The others stand
  // mostly at the edges of refused ranges; U+0085 is missing between U+0084 and U+0086 because it
  // is allowed. Comments and quoted text are held to the same rule.
  const std::string refused[] = {
      std::string("a: \0", 4),
      "a: \x01",
      "a: \x08",
      "a: \x0B",
      "a: \x0C",
      "a: \x0E",
      "a: \x1F",
      "a: \x7F",
      "a: \xC2\x80",
      "a: \xC2\x84",
      "a: \xC2\x86",
      "a: \xC2\x9F",
      "a: \xEF\xBF\xBE",
      "a: \xEF\xBF\xBF",
      "# \x01 in a comment",
      "a: '\x01'",
  };
  for (const auto& text : refused)
    EXPECT_TRUE(
        show_read(text).starts_with("error: found a character that may not stand in a "
                                    "document: U+"))
        << text;
  EXPECT_EQ(show_read("a: \xFF"), "error: found bytes that are not UTF-8");
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not permit, so this is
  // an error of encoding and not of a refused character.
  EXPECT_EQ(show_read("a: \xED\xA0\x80"), "error: found bytes that are not UTF-8");
  // The line break U+0085 is folded to a space inside a plain scalar, like any single break. An
  // escape in double quotes can produce a character that may not stand in the text itself, here
  // U+0001.
  expect_reads({
      {"a: x\xC2\x85 y", "{text \"a\": text \"x y\"}"},  // U+0085 is a line break
      {"a: \xC2\xA0x", "{text \"a\": text \"\xC2\xA0x\"}"},
      {"a: \xEF\xBF\xBD\xF0\x9F\x98\x80", "{text \"a\": text \"\xEF\xBF\xBD\xF0\x9F\x98\x80\"}"},
      {"a: \"\\x01\"", "{text \"a\": text \"\x01\"}"},
  });
}

TEST(YamlReader, DescriptionsNameThePosition) {
  // std::get throws if the text reads without an error, so such a case fails the test instead of
  // comparing an empty description.
  auto description = [](std::string_view text) {
    return std::get<YamlError>(read_yaml(text)).description;
  };
  EXPECT_EQ(description("title: ok\ncreated: 2024-02-30\n"),
            "found an impossible date or time '2024-02-30': day 30 does not exist in month 2 of "
            "year 2024\n"
            "  in line 2, column 10:\n"
            "    created: 2024-02-30\n"
            "             ^");
  // An error inside a construct names two places: where the construct began, and where reading
  // could not go on. Lines and columns count from 1, and the caret stands below the column named.
  EXPECT_EQ(description("a: [1, 2\nb: 3\n"),
            "while parsing a flow sequence\n"
            "  in line 1, column 4:\n"
            "    a: [1, 2\n"
            "       ^\n"
            "did not find expected ',' or ']'\n"
            "  in line 2, column 2:\n"
            "    b: 3\n"
            "     ^");
  EXPECT_EQ(description("a: b\nc:\td\n"),
            "found a tab character outside a quoted scalar, a block scalar's content and a "
            "comment\n"
            "  in line 2, column 3:\n"
            "    c:\td\n"
            "      ^");
  // The refused character is shown as ?, so that the excerpt itself stays printable and the caret
  // lines up.
  EXPECT_EQ(description("k: \x01"),
            "found a character that may not stand in a document: U+0001\n"
            "  in line 1, column 4:\n"
            "    k: ?\n"
            "       ^");
  // A long line is cut to an excerpt around the position. The * is at column 209, after 6 + 200 +
  // 2 characters. The excerpt keeps 38 characters on each side of that point, here 36 x and ", "
  // before it. With "... " in front, the caret stands 42 columns into the excerpt.
  EXPECT_EQ(
      description("key: [" + std::string(200, 'x') + ", *missing, " + std::string(200, 'y') + "]"),
      "found the alias *missing, which names no anchor\n"
      "  in line 1, column 209:\n"
      "    ... " +
          std::string(36, 'x') + ", *missing, " + std::string(28, 'y') +
          " ...\n"
          "    " +
          std::string(42, ' ') + "^");
  EXPECT_EQ(description("a: *missing"),
            "found the alias *missing, which names no anchor\n"
            "  in line 1, column 4:\n"
            "    a: *missing\n"
            "       ^");
}

}  // namespace
}  // namespace ustel::test
