#include "site/yaml_parser.h"

#include <cstdlib>
#include <cstring>

namespace ustel {

namespace {

struct ThreadParser {
  yaml_parser_t parser;
  bool ready = false;   // initialised, buffers allocated
  bool in_use = false;  // lent out
  ~ThreadParser() {
    if (ready) yaml_parser_delete(&parser);
  }
};

thread_local ThreadParser THREAD_PARSER;

// What yaml_parser_initialize makes of a parser, keeping the buffers, queue
// and stacks it has: every other field cleared, every buffer, queue and
// stack empty. What the parser still holds is freed first, as
// yaml_parser_delete frees it: tokens left in the queue (after an error) and
// the handles and prefixes of tag directives.
void _reset(yaml_parser_t& p) {
  while (p.tokens.head != p.tokens.tail) yaml_token_delete(p.tokens.head++);
  while (p.tag_directives.top != p.tag_directives.start) {
    --p.tag_directives.top;
    std::free(p.tag_directives.top->handle);
    std::free(p.tag_directives.top->prefix);
  }
  auto raw_buffer = p.raw_buffer;
  auto buffer = p.buffer;
  auto tokens = p.tokens;
  auto indents = p.indents;
  auto simple_keys = p.simple_keys;
  auto states = p.states;
  auto marks = p.marks;
  auto tag_directives = p.tag_directives;
  std::memset(&p, 0, sizeof p);
  p.raw_buffer = {raw_buffer.start, raw_buffer.end, raw_buffer.start, raw_buffer.start};
  p.buffer = {buffer.start, buffer.end, buffer.start, buffer.start};
  p.tokens = {tokens.start, tokens.end, tokens.start, tokens.start};
  p.indents = {indents.start, indents.end, indents.start};
  p.simple_keys = {simple_keys.start, simple_keys.end, simple_keys.start};
  p.states = {states.start, states.end, states.start};
  p.marks = {marks.start, marks.end, marks.start};
  p.tag_directives = {tag_directives.start, tag_directives.end, tag_directives.start};
}

}  // namespace

YamlParserLease::YamlParserLease(std::string_view text) {
  ThreadParser& mine = THREAD_PARSER;
  if (!mine.in_use && (mine.ready || yaml_parser_initialize(&mine.parser))) {
    mine.ready = mine.in_use = true;
    parser = &mine.parser;
  } else {
    parser = new yaml_parser_t;
    own = true;
    if (!yaml_parser_initialize(parser)) {
      delete parser;
      parser = nullptr;
      return;
    }
  }
  yaml_parser_set_input_string(parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(parser, YAML_UTF8_ENCODING);
}

YamlParserLease::~YamlParserLease() {
  if (!parser) return;
  if (own) {
    yaml_parser_delete(parser);
    delete parser;
    return;
  }
  _reset(*parser);
  THREAD_PARSER.in_use = false;
}

}  // namespace ustel
