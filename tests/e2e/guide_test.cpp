// The user guide (docs/guide.md) read as a script: the files it shows are
// written, the commands it shows are run on the real binary (register runs
// in-process against the repository's own starter template), and the output
// and files it shows are compared byte for byte. So the guide cannot drift
// from the tool.
//
// Markers, each on its own line directly before a fenced block:
//   <!-- file: PATH -->             the block is the whole text of PATH
//   <!-- run: DIR -->               "$ ustel ..." lines run in DIR, each
//   <!-- run: DIR status=N -->      followed by its output (standard output,
//                                   then standard error); exit status 0 or N
//   <!-- result: PATH -->           PATH now holds exactly the block
//   <!-- shown only -->             not run (network, servers, other tools)
// Besides ustel, a run block may hold "$ mkdir -p PATH" and "$ cp FILE PATH"
// (no output). Paths and DIR are relative to the reader's home folder, which
// the guide writes as /home/you and "~"; the installed data folder is written
// /usr/share/ustel, and stands for the one the binary under test uses. A fenced block always ends its last line; a
// JSON file, which the tool writes without a final line break, is compared
// with that break removed. Every fenced block needs a marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/repository_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

const std::string GUIDE_HOME = "/home/you";
const std::string GUIDE_DATA = "/usr/share/ustel";

struct Block {
  int line = 0;      // line of the marker in the guide
  std::string kind;  // "file", "run", "result", "shown only"
  std::string arg;   // PATH or DIR
  int status = 0;    // for "run"
  std::string text;  // the block's lines, each ending in "\n"
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The marked blocks of the guide in document order; a block without a
// marker fails the test.
std::vector<Block> read_blocks(const std::string& guide) {
  static const std::regex MARKER_RE(
      R"(^<!-- (file|run|result|shown only)(?:: (\S+)(?: status=(\d+))?)? -->$)");
  std::vector<std::string> lines = lines_of(guide);
  std::vector<Block> blocks;
  std::optional<Block> pending;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, MARKER_RE)) {
      pending = Block{static_cast<int>(i + 1), m[1], m[2], m[3].matched ? std::stoi(m[3]) : 0, ""};
      continue;
    }
    size_t ticks = lines[i].find_first_not_of('`');
    if (ticks < 3 || lines[i].rfind("```", 0) != 0) {
      if (!lines[i].empty()) pending.reset();  // a marker stands directly before its block
      continue;
    }
    std::string fence(ticks == std::string::npos ? lines[i].size() : ticks, '`');
    size_t open = i;
    std::string text;
    for (++i; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.rfind(fence, 0) == 0 && l.find_first_not_of('`') == std::string::npos) break;
      text += l + "\n";
    }
    if (!pending) {
      ADD_FAILURE() << "docs/guide.md:" << open + 1 << ": fenced block without a marker";
      continue;
    }
    pending->text = text;
    blocks.push_back(*pending);
    pending.reset();
  }
  return blocks;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

struct Guide {
  TempDir home;
  TlsServer server;
  // Where the binary under test finds its installed files: a build folder
  // stages them beside it.
  const std::string data = (fs::path(USTEL_BINARY).parent_path() / "share/ustel").string();

  Guide() {
    serve_repository(server, source_dir());
    server.start();
  }

  std::string expand(const std::string& word) const {
    if (word == "~") return home.path.string();
    if (word.rfind("~/", 0) == 0) return (home / word.substr(2)).string();
    if (word.rfind(GUIDE_DATA + "/", 0) == 0) return data + word.substr(GUIDE_DATA.size());
    return word;
  }

  // `ustel register` downloads the starter template, so it runs in-process
  // against the local copy of the repository; every other command, and
  // `register --offline`, runs the real binary.
  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) {
    bool offline = std::find(args.begin(), args.end(), "--offline") != args.end();
    if (args.at(0) != "register" || offline) {
      return run_ustel(args, {.cwd = cwd, .home = home.path.string()});
    }
    ScopedHome scoped_home(home.path);
    return register_in_process(args.at(1), args.size() > 2 ? std::optional(args[2]) : std::nullopt,
                               server.remote_settings());
  }

  void run_block(const Block& b) {
    fs::path cwd = home / b.arg;
    std::vector<std::string> lines = lines_of(b.text);
    for (size_t i = 0; i < lines.size();) {
      ASSERT_EQ(lines[i].rfind("$ ", 0), 0u)
          << "docs/guide.md:" << b.line << ": expected a \"$ \" line: " << lines[i];
      std::vector<std::string> args;
      std::istringstream words(lines[i].substr(2));
      for (std::string w; words >> w;) args.push_back(expand(w));
      std::string expected;
      for (++i; i < lines.size() && lines[i].rfind("$ ", 0) != 0; ++i) expected += lines[i] + "\n";
      if (args.size() == 3 && args[0] == "mkdir" && args[1] == "-p") {
        fs::create_directories(args[2]);
        EXPECT_EQ(expected, "") << "docs/guide.md:" << b.line;
        continue;
      }
      if (args.size() == 3 && args[0] == "cp") {
        fs::path to = args[2];
        if (fs::is_directory(to)) to /= fs::path(args[1]).filename();
        fs::copy_file(args[1], to, fs::copy_options::overwrite_existing);
        EXPECT_EQ(expected, "") << "docs/guide.md:" << b.line;
        continue;
      }
      ASSERT_EQ(args.at(0), "ustel") << "docs/guide.md:" << b.line;
      args.erase(args.begin());
      RunResult r = run(args, cwd);
      std::string shown = replace_all(replace_all(r.out + r.err, home.path.string(), GUIDE_HOME),
                                      data, GUIDE_DATA);
      EXPECT_EQ(shown, expected) << "docs/guide.md:" << b.line;
      EXPECT_EQ(r.status, b.status) << "docs/guide.md:" << b.line;
    }
  }

  void check_result(const Block& b) {
    fs::path file = home / b.arg;
    ASSERT_TRUE(fs::exists(file)) << "docs/guide.md:" << b.line << ": " << b.arg;
    std::string expected = b.text;
    if (file.extension() == ".json" && !expected.empty()) expected.pop_back();
    EXPECT_EQ(replace_all(read_file(file), home.path.string(), GUIDE_HOME), expected)
        << "docs/guide.md:" << b.line << ": " << b.arg;
  }
};

TEST(UserGuide, EveryShownFileCommandAndOutputIsWhatTheToolDoes) {
  std::vector<Block> blocks = read_blocks(read_file(source_dir() / "docs/guide.md"));
  ASSERT_GT(blocks.size(), 10u);
  Guide guide;
  for (const Block& b : blocks) {
    SCOPED_TRACE("docs/guide.md:" + std::to_string(b.line) + " " + b.kind + " " + b.arg);
    if (b.kind == "file") {
      write_file(guide.home.path, b.arg, b.text);
    } else if (b.kind == "run") {
      guide.run_block(b);
    } else if (b.kind == "result") {
      guide.check_result(b);
    }
  }
}

}  // namespace
}  // namespace ustel::test
