#include "site/json_read.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace ustel {

namespace {

// Builds values straight from the parser's events, so member order and the
// digits of large integers survive (a DOM would sort keys or round numbers).
struct ValueBuilder : nlohmann::json_sax<nlohmann::json> {
  struct Frame {
    bool is_object = false;
    Sequence items;
    Mapping members;
    std::string pending_key;
  };
  std::vector<Frame> stack;
  std::optional<Value> result;

  void add(Value v) {
    if (stack.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = stack.back();
    if (top.is_object) set_member(top.members, Value(std::move(top.pending_key)), std::move(v));
    else top.items.push_back(std::move(v));
  }

  bool null() override { add(Value(Null{})); return true; }
  bool boolean(bool b) override { add(Value(b)); return true; }
  bool number_integer(number_integer_t n) override { add(Value(Integer(std::to_string(n)))); return true; }
  bool number_unsigned(number_unsigned_t n) override { add(Value(Integer(std::to_string(n)))); return true; }
  bool number_float(number_float_t d, const string_t& text) override {
    // Integers too large for 64 bits arrive here; keep them exact.
    if (text.find_first_of(".eE") == std::string::npos) add(Value(Integer(text)));
    else add(Value(static_cast<double>(d)));
    return true;
  }
  bool string(string_t& s) override { add(Value(std::move(s))); return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { stack.push_back(Frame{true, {}, {}, {}}); return true; }
  bool key(string_t& k) override { stack.back().pending_key = std::move(k); return true; }
  bool end_object() override {
    Mapping m = std::move(stack.back().members);
    stack.pop_back();
    add(Value(std::move(m)));
    return true;
  }
  bool start_array(std::size_t) override { stack.push_back(Frame{false, {}, {}, {}}); return true; }
  bool end_array() override {
    Sequence s = std::move(stack.back().items);
    stack.pop_back();
    add(Value(std::move(s)));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

std::optional<Value> parse_json(std::string_view text) {
  // The parser would skip a byte-order mark; a file starting with one is not JSON.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || !builder.result) return std::nullopt;
  return std::move(builder.result);
}

}  // namespace ustel
