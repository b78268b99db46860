/*
 * Checks the online notice in two layers: sanitize_notice on plain strings, and
 * print_online_notice against a local server. NoticeServer serves one body at the notice path and
 * keeps what the request carried; notice_output captures what is printed for given settings. The
 * tests fix which control sequences survive, how the text is trimmed, and that the failures tried
 * here lead to the same sentence.
 */
#include "remote/notice.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_support.h"
#include "support/tls_server.h"
#include "util/console.h"

namespace ustel::test {
namespace {

const std::string NOTICE_PATH = "/ustel-sites/ustel/refs/heads/main/docs/banner/v0.4.0.txt";
const std::string NO_NOTICE = "There is no online information defined for this version.\n";

TEST(SanitizeNotice, KeepsColourCodesAndLayoutDropsOtherControls) {
  // Of the escape sequences, just the colour form with digits and semicolons is kept; the colon
  // form goes, although it also ends in m. A cut-off sequence stops at a line break, so the next
  // line is not lost. Invalid bytes pass through here, since print_online_notice is the one to
  // refuse text that is not UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, é € 😀", "plain text, é € 😀"},
      {"\x1b[1;32mbold green\x1b[0m \x1b[m", "\x1b[1;32mbold green\x1b[0m \x1b[m"},
      {"a\nb\tc\r\nd", "a\nb\tc\r\nd"},
      {"over\rwrite", "overwrite"},
      {"bell\a back\b del\x7f nul", std::string("bell back del nul")},
      {std::string("nul\0byte", 8), "nulbyte"},
      // Other CSI sequences: clear screen, cursor moves, private modes, colon parameters.
      {"\x1b[2J\x1b[H\x1b[?25l\x1b[5A\x1b[38:2:1:2:3mx", "x"},
      // OSC window title and clipboard, ended by BEL or ST; DCS; APC.
      {"\x1b]0;title\atext", "text"},
      {"\x1b]52;c;ZXZpbA==\x1b\\after", "after"},
      {"\x1bP1$r0m\x1b\\x\x1b_app\x1b\\y", "xy"},
      {"unterminated \x1b]0;title", "unterminated "},
      // Two-byte and charset escapes, a lone ESC, a cut-off CSI.
      {"\033c\033(B\033=z\033", "z"},
      {"cut \x1b[31", "cut "},
      {"cut \x1b[31\nnext", "cut \nnext"},
      // C1 controls, in their UTF-8 form (octal escapes): CSI, OSC ... ST, NEL.
      {"\302\23331mred", "red"},
      {"a\302\2350;t\302\234b\302\205c", "abc"},
      {"bad \xff byte", "bad \xff byte"},
  };
  for (const auto& [input, expected] : cases) {
    // PrintToString escapes the control characters, so a failure message does not send them to the
    // terminal.
    EXPECT_EQ(sanitize_notice(input), expected) << testing::PrintToString(input);
  }
}

struct NoticeServer {
  explicit NoticeServer(int status, std::string body) {
    // Status and body are copied into the handler because it runs long after the constructor's
    // parameters are gone.
    server.http().Get(NOTICE_PATH, [=, this](const httplib::Request& req, httplib::Response& res) {
      user_agent = req.get_header_value("User-Agent");
      accept = req.get_header_value("Accept");
      t = req.get_param_value("t");
      res.status = status;
      res.set_content(body, "text/plain");
    });
    server.start();
  }
  std::string user_agent, accept, t;
  // Declared last, so it is destroyed first, before the strings its handler writes to.
  TlsServer server;
};

std::string notice_output(const RemoteSettings& settings, bool terminal = false) {
  set_stdout_is_terminal(terminal);
  testing::internal::CaptureStdout();
  print_online_notice(settings);
  std::string out = testing::internal::GetCapturedStdout();
  // The terminal setting is shared by the whole process, so it is put back for the tests that
  // follow.
  set_stdout_is_terminal(false);
  return out;
}

TEST(OnlineNotice, PrintsTheNoticeStrippedAsOneLine) {
  // White space is trimmed at both ends but kept inside, and one line end is added. An empty or
  // blank body therefore still prints an empty line.
  const std::pair<std::string, std::string> cases[] = {
      {"\n\n  One line between blank lines.  \n\n", "One line between blank lines.\n"},
      {"\xe2\x80\x83\xc2\xa0two\nlines\xe3\x80\x80\n", "two\nlines\n"},  // Unicode spaces too
      {"", "\n"},
      {" \n\t ", "\n"},
      {"\x1b[36mcyan\x1b[0m\x1b]0;title\a\n", "cyan\n"},  // off a terminal, colour codes go
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(body));
    NoticeServer ns(200, body);
    EXPECT_EQ(notice_output(ns.server.remote_settings()), expected);
  }
}

TEST(OnlineNotice, SendsOnlyTheUserAgentAndATimeStamp) {
  NoticeServer ns(200, "hi");
  // Taken before the request and compared with a second reading afterwards, so the time stamp has
  // to lie between the two.
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(notice_output(ns.server.remote_settings()), "hi\n");
  EXPECT_EQ(ns.user_agent, "ustel/0.4.0");
  EXPECT_NE(ns.accept, "application/vnd.github.v3+json");
  long t = std::stol(ns.t);
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::time(nullptr));
}

TEST(OnlineNotice, KeepsColourOnATerminalAndEndsItThere) {
  NoticeServer ns(200, "\x1b[33mnew version\x1b]0;pwned\a out\n");
  // The notice switches a colour on and never off, so a reset is added before the line end to keep
  // the colour out of what follows. The title sequence is removed on a terminal too.
  EXPECT_EQ(notice_output(ns.server.remote_settings(), true), "\x1b[33mnew version out\x1b[0m\n");
}

TEST(OnlineNotice, AnyFailurePrintsTheFixedSentence) {
  {
    NoticeServer ns(404, "no such file");
    // The body of an error answer must not be shown.
    EXPECT_EQ(notice_output(ns.server.remote_settings()), NO_NOTICE);
  }
  {
    NoticeServer ns(200, "not \xff UTF-8");
    EXPECT_EQ(notice_output(ns.server.remote_settings()), NO_NOTICE);
  }
  {
    TlsServer untrusted(TlsServerOptions{{"raw.githubusercontent.com"}, CertIssuer::unknown_ca});
    untrusted.http().Get(NOTICE_PATH, [](const httplib::Request&, httplib::Response& res) {
      res.set_content("should not be shown", "text/plain");
    });
    untrusted.start();
    EXPECT_EQ(notice_output(untrusted.remote_settings()), NO_NOTICE);
  }
  {
    // Here the certificate file does not exist and the connection goes to a loopback port where
    // nothing listens.
    RemoteSettings nowhere{"api.github.com",   "raw.githubusercontent.com",
                           "ustel-sites",      "ustel",
                           "/nonexistent.pem", {"raw.githubusercontent.com:443:127.0.0.1:1"}};
    EXPECT_EQ(notice_output(nowhere), NO_NOTICE);
  }
}

}  // namespace
}  // namespace ustel::test
