// libFuzzer target: any bytes given to the YAML reader must give a value or
// a described error, never a crash, a hang or a runaway allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "site/yaml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ustel::YamlResult r = ustel::read_yaml(text);
  if (auto e = std::get_if<ustel::YamlError>(&r)) {
    // Every description names a position.
    if (e->description.find("line") == std::string::npos &&
        e->description != "not enough memory to read the document")
      __builtin_trap();
  }
  return 0;
}
