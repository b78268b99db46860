// Replays the fuzzer's corpus (fuzz/corpus/yaml) through the reader, so that
// the inputs that once found faults keep being run under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "site/yaml_reader.h"

namespace ustel::test {
namespace {

TEST(YamlCorpus, EveryInputGivesAValueOrADescribedError) {
  std::filesystem::path dir = std::filesystem::path(USTEL_SOURCE_DIR) / "fuzz" / "corpus" / "yaml";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    YamlResult r = read_yaml(bytes.str());
    if (auto e = std::get_if<YamlError>(&r)) {
      EXPECT_NE(e->description.find(", column "), std::string::npos) << entry.path();
    }
    ++count;
  }
  EXPECT_GT(count, 10u);
}

}  // namespace
}  // namespace ustel::test
