// LibYAML parsers reused from document to document on each thread.
#pragma once

#include <yaml.h>

#include <string_view>

namespace ustel {

// A LibYAML parser set to read `text` (UTF-8) for as long as the lease
// lives. LibYAML allocates some 64 KB of buffers for every parser, far more
// than a front matter holds, so each thread keeps one parser and puts it back
// into its first state between documents, buffers kept. A lease taken while
// another lives on the same thread gets a parser of its own.
struct YamlParserLease {
  yaml_parser_t* parser = nullptr;  // nullptr when no memory was left for one
  bool own = false;                 // a parser of its own, deleted with the lease

  explicit YamlParserLease(std::string_view text);
  ~YamlParserLease();
  YamlParserLease(const YamlParserLease&) = delete;
  YamlParserLease& operator=(const YamlParserLease&) = delete;
};

}  // namespace ustel
