/*
 * Runs ustel with --version and checks its exit status and first line of output.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ustel::test {

TEST(CommandLine, VersionLineComesFirst) {
  RunResult r = run_ustel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ustel v0.4.0 (released 17 May 2026)");
}

}  // namespace ustel::test
