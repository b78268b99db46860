/*
 * Builds small folder trees and checks where data_dir_for finds the data folder for a program
 * path. Each case gets its own temporary folder, makes its folders there, asks for the name
 * "ustel" and compares the answer with the expected path below that same temporary folder. The
 * program file itself is never made, so the answer rests on its path and the folders around it.
 */
#include "util/data_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace ustel {
namespace {

namespace fs = std::filesystem;

// An installed program finds PREFIX/share/NAME; a program in a build folder
// finds share/NAME beside it; the installed layout wins when both exist.
TEST(DataDir, FoundFromTheProgramsOwnFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made below the temporary folder
    std::string program;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"installed", {"usr/bin", "usr/share/ustel"}, "usr/bin/ustel", "usr/share/ustel"},
      {"other prefix", {"opt/x/bin", "opt/x/share/ustel"}, "opt/x/bin/ustel", "opt/x/share/ustel"},
      {"build folder", {"build/share/ustel"}, "build/ustel", "build/share/ustel"},
      {"both", {"p/bin/share/ustel", "p/share/ustel"}, "p/bin/ustel", "p/share/ustel"},
      {"none", {"usr/bin", "usr/share/other"}, "usr/bin/ustel", std::nullopt},
      {"a file is no folder", {"usr/bin", "usr/share"}, "usr/bin/ustel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    for (const std::string& folder : c.folders) fs::create_directories(tmp / folder);
    // Puts a plain file at usr/share/ustel, so the name exists at the installed place but is not a
    // folder, and the lookup must still find nothing.
    if (std::string(c.what) == "a file is no folder") test::write_file(tmp / "usr/share", "ustel", "");
    std::optional<fs::path> found = data_dir_for(tmp / c.program, "ustel");
    std::optional<fs::path> expected;
    if (c.found) expected = tmp / *c.found;
    EXPECT_EQ(found, expected);
  }
  EXPECT_EQ(data_dir_for(fs::path(), "ustel"), std::nullopt);
}

}  // namespace
}  // namespace ustel
