#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel::test {
namespace {

TEST(VersionFlag, OfflineShowsTheVersionLineAndTheFixedSentence) {
  // A proxy on a closed loopback port: the request fails at once, whatever
  // network the machine has, and the environment's proxy setting is honoured.
  RunOptions options;
  options.env = {{"https_proxy", "http://127.0.0.1:1"},
                 {"HTTPS_PROXY", "http://127.0.0.1:1"},
                 {"no_proxy", ""},
                 {"NO_PROXY", ""}};
  // A command named after the flag is not run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "build"}}) {
    RunResult r = run_ustel(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ustel v0.4.0 (released 17 May 2026)\n"
              "There is no online information defined for this version.\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace ustel::test
