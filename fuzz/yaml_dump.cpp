// Reads a YAML document from standard input and prints the value read in a
// canonical form (or "error" and the description), for comparing this reader
// with another YAML implementation on the same inputs (see yaml_diff.py).
// With --batch, standard input holds many documents, each as its length in
// bytes on a line and then its bytes, and one line is printed for each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "site/yaml_reader.h"

namespace {

using namespace ustel;

std::string hex_bytes(const std::string& s) {
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {HEX[c >> 4], HEX[c & 15]};
  return out;
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

void dump(const Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Integer>) {
          out += "int:" + x.get_str();
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[64];
          if (std::isnan(x)) {
            out += "float:nan";
          } else {
            std::snprintf(buf, sizeof buf, "%a", x);
            out += std::string("float:") + buf;
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += "str:" + hex_bytes(x);
        } else if constexpr (std::is_same_v<T, Binary>) {
          out += "bin:" + hex_bytes(x.bytes);
        } else if constexpr (std::is_same_v<T, Date>) {
          out += "date:" + std::to_string(x.year) + "-" + two(x.month) + "-" + two(x.day);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          out += "ts:" + std::to_string(x.date.year) + "-" + two(x.date.month) + "-" +
                 two(x.date.day) + "T" + two(x.hour) + ":" + two(x.minute) + ":" + two(x.second) +
                 "." + std::to_string(x.microsecond);
          if (x.offset_minutes) out += "@" + std::to_string(*x.offset_minutes);
        } else if constexpr (std::is_same_v<T, SequencePtr>) {
          out += "[";
          for (const auto& item : *x) dump(item, out), out += ",";
          out += "]";
        } else if constexpr (std::is_same_v<T, SetPtr>) {
          // Members in sorted order, as the other reader keeps no order.
          std::vector<std::string> members;
          for (const auto& item : x->items) members.emplace_back(), dump(item, members.back());
          std::sort(members.begin(), members.end());
          out += "set{";
          for (const auto& m : members) out += m + ",";
          out += "}";
        } else if constexpr (std::is_same_v<T, MappingPtr>) {
          out += "{";
          for (const auto& [k, val] : x->items) dump(k, out), out += "=", dump(val, out), out += ",";
          out += "}";
        }
      },
      v.v);
}

}  // namespace

std::string read_line(const std::string& text) {
  YamlResult r = read_yaml(text);
  if (std::holds_alternative<YamlError>(r)) return "error";
  std::string out;
  dump(std::get<Value>(r), out);
  return out;
}

int main(int argc, char** argv) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (argc > 1 && std::string(argv[1]) == "--batch") {
    size_t pos = 0;
    while (pos < input.size()) {
      size_t eol = input.find('\n', pos);
      size_t length = std::stoul(input.substr(pos, eol - pos));
      std::cout << read_line(input.substr(eol + 1, length)) << "\n";
      pos = eol + 1 + length;
    }
    return 0;
  }
  YamlResult r = read_yaml(input);
  if (auto e = std::get_if<YamlError>(&r)) {
    std::cout << "error\n" << e->description << "\n";
    return 0;
  }
  std::cout << read_line(input) << "\n";
}
