// fetch-deps against a local HTTPS server standing in for the CDN and for
// Bunny Fonts, with certificate checks on.
#include "remote/fetch_deps.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "cli/commands.h"
#include "remote/cdn_deps.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;

// Serves in both directions: deps() puts it in front of a server path to build a URL, and the
// tests cut CDN.size() characters off a URL to get the path back. It must therefore have no slash
// at its end.
const std::string CDN = "https://cdn.jsdelivr.net";
// Two faces with absolute URLs, so the test can see that each url(...) is rewritten and that the
// text around it, such as format('woff2'), stays.
const std::string FONTS_CSS_INTER =
    "@font-face { font-family: 'Inter'; src: "
    "url(https://fonts.bunny.net/inter/files/inter-latin-400-normal.woff2) format('woff2'); }\n"
    "@font-face { font-family: 'Inter'; src: "
    "url(https://fonts.bunny.net/inter/files/inter-latin-700-normal.woff2) format('woff2'); }\n";
// The URL here has no host, only a path from the root, so the command must resolve it against the
// font service before it can fetch the file.
const std::string FONTS_CSS_MERRIWEATHER =
    "@font-face { src: url(/merriweather/files/merriweather-latin-700-italic.woff2); }\n";

// Holds one link of each kind the patching has to tell apart: a preconnect hint, a font
// stylesheet, a vendor stylesheet, scripts with and without an integrity attribute, and a script
// from a host outside the table.
const std::string INDEX_HTML =
    "<!doctype html>\n<html>\n<head>\n"
    "  <link rel=\"preconnect\" href=\"https://fonts.bunny.net\">\n"
    "  <link rel=\"stylesheet\" href=\"https://fonts.bunny.net/css?family=inter:400,700\">\n"
    "  <link rel=\"stylesheet\" href=\"https://cdn.jsdelivr.net/npm/b@2.0.0/b.min.css\">\n"
    "  <script src=\"https://cdn.jsdelivr.net/npm/a@1.0.0/a.min.js\" integrity=\"sha384-x\" "
    "crossorigin=\"anonymous\"></script>\n"
    "  <script src=\"https://cdn.jsdelivr.net/npm/c@3.0.0/c.min.js\"></script>\n"
    "  <script async src=\"https://stats.example.com/a.js\"></script>\n"
    "</head>\n<body></body>\n</html>\n";

// The preconnect line is gone, and the one font link has become two, because the fonts come from
// the theme and not from the old link. The script for a.min.js loses integrity and crossorigin
// along with its remote address. The stats script stays as it was.
const std::string INDEX_HTML_PATCHED =
    "<!doctype html>\n<html>\n<head>\n"
    "  <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/inter.css\">\n"
    "  <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/merriweather.css\">\n"
    "  <link rel=\"stylesheet\" href=\"assets/required/vendors/b.min.css\">\n"
    "  <script src=\"assets/required/vendors/a.min.js\"></script>\n"
    "  <script src=\"assets/required/vendors/c.min.js\"></script>\n"
    "  <script async src=\"https://stats.example.com/a.js\"></script>\n"
    "</head>\n<body></body>\n</html>\n";

// A CDN and a font service on one local server: path -> body, the rest 404.
struct FakeNetwork {
  // Both host names lead to this one server, and the handler looks at the path alone, so the paths
  // of the two services must not overlap.
  TlsServer server{{"cdn.jsdelivr.net", "fonts.bunny.net"}};
  // The body of c.min.js has a NUL and a byte that is not UTF-8, to catch a copy that treats files
  // as text. It needs the explicit length, since a plain literal would end at the first NUL; the
  // 10 bytes are the nine written ones and the closing NUL of the literal.
  std::map<std::string, std::string> files = {
      {"/npm/a@1.0.0/a.min.js", "console.log('a');\n"},
      {"/npm/b@2.0.0/b.min.css", "body{color:red}\n"},
      {"/npm/c@3.0.0/c.min.js", std::string("c\0binary\xff", 10)},
      {"/inter/files/inter-latin-400-normal.woff2", "wOF2 inter 400"},
      {"/inter/files/inter-latin-700-normal.woff2", "wOF2 inter 700"},
      {"/merriweather/files/merriweather-latin-700-italic.woff2", "wOF2 merriweather"},
  };
  // The keys are the decoded family parameter and must match exactly: a request for inter:400
  // would get a 404, so a successful run also shows which weights were asked for.
  std::map<std::string, std::string> font_css = {{"inter:400,700", FONTS_CSS_INTER},
                                                 {"merriweather:700i", FONTS_CSS_MERRIWEATHER}};
  // Handlers run on the server's threads while the test runs on its own, so whoever touches
  // requests holds this lock.
  std::mutex mutex;
  std::vector<std::string> requests;  // "path user-agent", in arrival order

  FakeNetwork() {
    // The pattern takes every GET, so a request for an unknown path is recorded before it gets its
    // 404. That lets a test claim that something was never asked for.
    server.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(req.path + " " + req.get_header_value("User-Agent"));
      if (req.path == "/css") {
        auto css = font_css.find(req.get_param_value("family"));
        if (css != font_css.end()) return res.set_content(css->second, "text/css");
      } else if (auto f = files.find(req.path); f != files.end()) {
        return res.set_content(f->second, "application/octet-stream");
      }
      // Reached both for an unknown path and for a /css request with an unknown family, as neither
      // branch has returned by then.
      res.status = 404;
    });
    server.start();
  }

  RemoteSettings settings() const { return server.remote_settings(); }

  // The table the command works from, with digests of what the server holds.
  std::vector<CdnDep> deps() const {
    std::vector<CdnDep> out;
    for (std::string path :
         {"/npm/a@1.0.0/a.min.js", "/npm/b@2.0.0/b.min.css", "/npm/c@3.0.0/c.min.js"})
      out.push_back({CDN + path, "assets/required/vendors/" + path.substr(path.rfind('/') + 1),
                     sri_sha384(files.at(path))});
    return out;
  }
};

// What one run left behind: the captured output and, if it ended in a CommandError, the message.
// An empty error means the run came to its end.
struct SiteRun {
  std::string out;
  std::optional<std::string> error;
};

// Runs the command in this process and turns a CommandError into a value, so that a test can check
// the output and the error of the same failed run. Other exceptions are not caught here and fail
// the test.
SiteRun run_fetch(const fs::path& site, const FakeNetwork& net, const std::vector<CdnDep>& deps) {
  // The expected texts are those for output that is not a terminal, so the mode is fixed and does
  // not depend on where the tests are run.
  set_stdout_is_terminal(false);
  SiteRun r;
  testing::internal::CaptureStdout();
  try {
    fetch_deps_for_site(site, net.settings(), deps);
  } catch (const CommandError& e) {
    r.error = e.message;
  }
  // Collected after the catch, so it happens on success and on failure alike. GoogleTest allows
  // one stdout capture at a time, and one left open would break the next run.
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The flag changes config.yml alone. The theme file is written in both cases, so a run without
// fonts shows that the theme is found through config.yml and not by its usual place.
void write_site(const fs::path& site, bool with_theme) {
  write_file(site, "index.html", INDEX_HTML);
  write_file(
      site, "config.yml",
      with_theme ? "# ustel v0.4\ntheme: assets/theme.yml\n" : "# ustel v0.4\nsitename: x\n");
  // Gives two font requests: the first name of the font-family list becomes inter:400,700, and the
  // heading font, which brings its own variant, becomes merriweather:700i. The generic sans-serif
  // is not fetched.
  write_file(site, "assets/theme.yml",
             "colours:\n  primary: '#123456'\nfont-family: Inter, sans-serif\n"
             "headings:\n  heading-font: 'Merriweather:700i'\n");
}

TEST(FetchDeps, FullRunCopiesVerifiesFetchesFontsAndPatches) {
  FakeNetwork net;
  TempDir site;
  write_site(site.path, true);
  SiteRun r = run_fetch(site.path, net, net.deps());
  ASSERT_EQ(r.error, std::nullopt);
  // The whole output is compared, which also fixes the order: vendor files in table order, then
  // the body font, then the heading font, then the warnings. A remaining remote script gives a
  // warning and does not stop the run.
  EXPECT_EQ(r.out,
            "Fetching dependencies for " + site.path.string() +
                " ...\n"
                "  assets/required/vendors/a.min.js\n"
                "  assets/required/vendors/b.min.css\n"
                "  assets/required/vendors/c.min.js\n"
                "  assets/required/vendors/fonts/inter.css\n"
                "  assets/required/vendors/fonts/merriweather.css\n"
                "Warning: index.html still loads https://stats.example.com/a.js from the network.\n"
                "Done. Site is ready for offline use.\n");
  for (const CdnDep& d : net.deps())
    EXPECT_EQ(read_file(site / d.rel_dest), net.files.at(d.cdn_url.substr(CDN.size())));
  const std::string fonts = "assets/required/vendors/fonts/";
  // The new URLs are relative to the stylesheet, not to the page: from fonts/inter.css, the
  // address inter/inter-latin-400-normal.woff2 leads to fonts/inter/inter-latin-400-normal.woff2.
  EXPECT_EQ(read_file(site / (fonts + "inter.css")),
            "@font-face { font-family: 'Inter'; src: url(inter/inter-latin-400-normal.woff2) "
            "format('woff2'); }\n"
            "@font-face { font-family: 'Inter'; src: url(inter/inter-latin-700-normal.woff2) "
            "format('woff2'); }\n");
  EXPECT_EQ(read_file(site / (fonts + "inter/inter-latin-700-normal.woff2")), "wOF2 inter 700");
  // The address that began at the root ends up in the same relative form as the absolute ones.
  EXPECT_EQ(read_file(site / (fonts + "merriweather.css")),
            "@font-face { src: url(merriweather/merriweather-latin-700-italic.woff2); }\n");
  EXPECT_EQ(read_file(site / (fonts + "merriweather/merriweather-latin-700-italic.woff2")),
            "wOF2 merriweather");
  EXPECT_EQ(read_file(site / "index.html"), INDEX_HTML_PATCHED);
  std::lock_guard<std::mutex> lock(net.mutex);
  ASSERT_FALSE(net.requests.empty());
  // An entry is a path, a space and the user agent, and the paths here contain no space, so the
  // text from the first space on is the agent with a leading space. The check covers the font
  // requests as well as the vendor files.
  for (const std::string& req : net.requests) EXPECT_EQ(req.substr(req.find(' ')), " ustel/0.4.0");
}

// Joining a path that starts with a slash to a folder with std::filesystem drops the folder, so
// the theme would be looked for at /assets/theme.yml on the machine. The font files can exist only
// if the theme was read from inside the site.
TEST(FetchDeps, ThemePathWithLeadingSlashStaysInsideTheSite) {
  FakeNetwork net;
  TempDir site;
  write_site(site.path, true);
  write_file(site.path, "config.yml", "# ustel v0.4\ntheme: /assets/theme.yml\n");
  SiteRun r = run_fetch(site.path, net, net.deps());
  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_TRUE(fs::exists(site / "assets/required/vendors/fonts/inter.css"));
  EXPECT_TRUE(fs::exists(site / "assets/required/vendors/fonts/merriweather.css"));
}

// The second run meets a page that is already patched. It must add no second set of font links and
// change nothing else.
TEST(FetchDeps, SecondRunRefreshesCopiesAndLeavesIndexAsItWas) {
  FakeNetwork net;
  TempDir site;
  write_site(site.path, true);
  ASSERT_EQ(run_fetch(site.path, net, net.deps()).error, std::nullopt);
  // A file that is already there must not count as up to date; it is replaced by the downloaded
  // copy.
  write_file(site.path, "assets/required/vendors/a.min.js", "stale");
  SiteRun second = run_fetch(site.path, net, net.deps());
  ASSERT_EQ(second.error, std::nullopt);
  EXPECT_EQ(read_file(site / "assets/required/vendors/a.min.js"), "console.log('a');\n");
  EXPECT_EQ(read_file(site / "index.html"), INDEX_HTML_PATCHED);
}

// The second of three files fails, so one test shows what happens to the file before it, to the
// failing one and to the one after it.
TEST(FetchDeps, FailedDownloadKeepsEarlierCopiesAndStops) {
  struct Case {
    const char* name;
    // Called after the table has been built, so the digest in deps still belongs to the original
    // body.
    std::function<void(FakeNetwork&, std::vector<CdnDep>&)> spoil;  // acts on the second file
    // Gives the exact reason expected after the prefix. If it is null, the test checks just the
    // prefix and that the reason mentions 404.
    std::function<std::string(const FakeNetwork&, const std::vector<CdnDep>&)> why;
  };
  std::vector<Case> cases = {
      {"DigestMismatch",
       [](FakeNetwork& net, std::vector<CdnDep>&) { net.files["/npm/b@2.0.0/b.min.css"] = "evil"; },
       [](const FakeNetwork&, const std::vector<CdnDep>& deps) {
         // The message names both digests: the one from the table and the one worked out from the
         // bytes that arrived, here those of "evil".
         return "integrity check failed: expected " + deps[1].integrity + ", got " +
                sri_sha384("evil");
       }},
      {"NotFound",
       [](FakeNetwork& net, std::vector<CdnDep>&) { net.files.erase("/npm/b@2.0.0/b.min.css"); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and site, since spoil changes the server's files and the run
    // changes the site.
    FakeNetwork net;
    std::vector<CdnDep> deps = net.deps();
    c.spoil(net, deps);
    TempDir site;
    write_site(site.path, true);
    // An earlier copy stands at the destination of the file that will fail, to show that a
    // download is checked before it replaces anything.
    write_file(site.path, "assets/required/vendors/b.min.css", "older copy");
    SiteRun r = run_fetch(site.path, net, deps);
    ASSERT_TRUE(r.error);
    std::string prefix = "Failed to download " + deps[1].cdn_url + ": ";
    if (c.why) {
      EXPECT_EQ(*r.error, prefix + c.why(net, deps));
    } else {
      EXPECT_EQ(r.error->rfind(prefix, 0), 0u) << *r.error;
      EXPECT_NE(r.error->find("404"), std::string::npos) << *r.error;
    }
    // A name is printed before its download begins, so the failing b.min.css is listed while
    // c.min.js is not. There is no closing "Done" line either.
    EXPECT_EQ(r.out, "Fetching dependencies for " + site.path.string() +
                         " ...\n"
                         "  assets/required/vendors/a.min.js\n"
                         "  assets/required/vendors/b.min.css\n");
    EXPECT_EQ(read_file(site / "assets/required/vendors/a.min.js"), "console.log('a');\n");
    // Had the body been written first and checked later, this would now hold the bad content, or
    // be gone.
    EXPECT_EQ(read_file(site / "assets/required/vendors/b.min.css"), "older copy");
    EXPECT_FALSE(fs::exists(site / "assets/required/vendors/c.min.js"));
    // The page is patched after all files are in place, so a failed run leaves it working with its
    // remote links.
    EXPECT_EQ(read_file(site / "index.html"), INDEX_HTML);
  }
}

// Without a theme there is nothing to replace the font links with, so they stay in the page and
// are named in a warning.
TEST(FetchDeps, WithoutThemeNoFontsAndBunnyLinksAreReported) {
  FakeNetwork net;
  TempDir site;
  write_site(site.path, false);
  SiteRun r = run_fetch(site.path, net, net.deps());
  ASSERT_EQ(r.error, std::nullopt);
  EXPECT_FALSE(fs::exists(site / "assets/required/vendors/fonts"));
  EXPECT_NE(r.out.find("Warning: index.html still loads https://fonts.bunny.net/css?family=inter:"
                       "400,700 from the network.\n"),
            std::string::npos);
  // The quote right after the host name makes this match the preconnect line alone; the stylesheet
  // link goes on with /css. The hint is therefore kept as long as the fonts still come from the
  // network.
  EXPECT_NE(read_file(site / "index.html").find("href=\"https://fonts.bunny.net\""),
            std::string::npos);
  std::lock_guard<std::mutex> lock(net.mutex);
  // An entry begins with its path, so a match at position 0 means the request went to the CDN
  // part. A request for /css or for a font file would fail here.
  for (const std::string& req : net.requests) EXPECT_EQ(req.rfind("/npm/", 0), 0u) << req;
}

// Shows the order of the steps: the vendor files come first, then the fonts, and the page last. A
// font failure therefore finds c.min.js already copied and index.html untouched.
TEST(FetchDeps, FontFetchFailureEndsWithoutPatching) {
  FakeNetwork net;
  // The stylesheet and the 400 weight are still served, so the run fails in the middle of one
  // family.
  net.files.erase("/inter/files/inter-latin-700-normal.woff2");
  TempDir site;
  write_site(site.path, true);
  SiteRun r = run_fetch(site.path, net, net.deps());
  ASSERT_TRUE(r.error);
  // Just the start of the message is compared; the reason after the colon is left open.
  EXPECT_EQ(r.error->rfind("Failed to download "
                           "https://fonts.bunny.net/inter/files/inter-latin-700-normal.woff2: ",
                           0),
            0u)
      << *r.error;
  EXPECT_EQ(read_file(site / "index.html"), INDEX_HTML);
  EXPECT_TRUE(fs::exists(site / "assets/required/vendors/c.min.js"));
}

TEST(FetchDeps, FolderWithoutIndexFailsFirstAndCreatesNothing) {
  FakeNetwork net;
  TempDir site;
  // The config names a theme file that does not exist. The error must still be about index.html,
  // which shows that this check comes before the theme is read.
  write_file(site.path, "config.yml", "theme: assets/theme.yml\n");
  set_stdout_is_terminal(false);
  testing::internal::CaptureStdout();
  try {
    fetch_deps("", site.path.string(), net.settings());
    // Without this line the test would pass if the call returned normally, because the message
    // check sits in the catch block.
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "No index.html found at " + site.path.string());
  }
  // Not even the "Fetching dependencies" line may appear, as the check comes before any output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(site / "assets"));
  std::lock_guard<std::mutex> lock(net.mutex);
  EXPECT_TRUE(net.requests.empty());
}

// The command as the user runs it: the check comes before any network use.
TEST(FetchDeps, CommandWithoutIndexHtmlFailsWithStatusOne) {
  TempDir site;
  // The program gets an empty home folder of its own, so the result does not depend on the home of
  // whoever runs the tests.
  TempDir home;
  RunResult r =
      run_ustel({"fetch-deps", "--path", site.path.string()}, {.home = home.path.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The same message as the CommandError in the test above, now with the prefix and line end that
  // the program adds when it writes to stderr.
  EXPECT_EQ(r.err, "Error: No index.html found at " + site.path.string() + "\n");
  EXPECT_TRUE(fs::is_empty(site.path));
}

// Without the network: the same files from an installed folder, checked
// against the same digests, and index.html rewritten as after a download; the
// fonts, which only the service has, keep their links, with one line.
struct OfflineRun {
  FakeNetwork net;  // answers nothing the offline run may ask
  TempDir installed, site;
  // Built from net, so it must be declared after it: members are initialised in the order of their
  // declaration.
  std::vector<CdnDep> deps = net.deps();

  OfflineRun() {
    for (const CdnDep& dep : deps) {
      std::string name = dep.rel_dest.substr(dep.rel_dest.rfind('/') + 1);
      std::string path = dep.cdn_url.substr(CDN.size());
      write_file(installed.path, name, net.files.at(path));
    }
    write_site(site.path, true);
  }

  // May be called more than once on the same folders, which lets a test repair a file and go on.
  // Each call also checks that no request has reached the server since the object was made.
  SiteRun run() {
    set_stdout_is_terminal(false);
    SiteRun r;
    testing::internal::CaptureStdout();
    try {
      // The fourth argument, the folder of installed copies, is what makes this run copy instead
      // of download.
      fetch_deps_for_site(site.path, net.settings(), deps, installed.path);
    } catch (const CommandError& e) {
      r.error = e.message;
    }
    r.out = testing::internal::GetCapturedStdout();
    std::lock_guard<std::mutex> lock(net.mutex);
    EXPECT_TRUE(net.requests.empty());
    return r;
  }
};

TEST(FetchDepsOffline, CopiesInstalledFilesAndLeavesTheFontsToTheNetwork) {
  OfflineRun o;
  SiteRun r = o.run();
  ASSERT_EQ(r.error, std::nullopt);
  // The first line names the source folder. The fonts get one warning of their own, in place of
  // the one per remote link that an online run without a theme prints.
  EXPECT_EQ(r.out, "Copying dependencies for " + o.site.path.string() + " from " +
                       o.installed.path.string() +
                       " ...\n"
                       "  assets/required/vendors/a.min.js\n"
                       "  assets/required/vendors/b.min.css\n"
                       "  assets/required/vendors/c.min.js\n"
                       "Warning: index.html still loads https://stats.example.com/a.js from the "
                       "network.\n"
                       "Warning: web fonts are not installed with ustel; index.html still loads "
                       "them from fonts.bunny.net (offline, browsers use fallback fonts).\n"
                       "Done. Site is ready for offline use.\n");
  EXPECT_EQ(read_file(o.site / "assets/required/vendors/c.min.js"),
            std::string("c\0binary\xff", 10));
  EXPECT_FALSE(fs::exists(o.site / "assets/required/vendors/fonts"));
  // The scripts and stylesheets as after a download; the font links as they were.
  std::string expected = INDEX_HTML_PATCHED;
  // Derives the expected page from the fully patched one. The search finds the start of the first
  // local font line, the length covers both font lines with their line ends, and the two original
  // font service lines go in their place.
  expected.replace(expected.find("  <link rel=\"stylesheet\" href=\"assets/required/vendors/fonts/"),
                   std::string("  <link rel=\"stylesheet\" "
                               "href=\"assets/required/vendors/fonts/inter.css\">\n"
                               "  <link rel=\"stylesheet\" "
                               "href=\"assets/required/vendors/fonts/merriweather.css\">\n")
                       .size(),
                   "  <link rel=\"preconnect\" href=\"https://fonts.bunny.net\">\n"
                   "  <link rel=\"stylesheet\" href=\"https://fonts.bunny.net/css?family=inter:"
                   "400,700\">\n");
  EXPECT_EQ(read_file(o.site / "index.html"), expected);
}

TEST(FetchDepsOffline, MissingOrAlteredInstalledFilesFail) {
  {
    OfflineRun o;
    // With the folder gone, the run must stop before its first line of output and before it
    // creates any folder in the site.
    fs::remove_all(o.installed.path);
    SiteRun r = o.run();
    EXPECT_EQ(r.error, "Installed copies not found: " + o.installed.path.string() +
                           " is missing. Reinstall ustel, or run fetch-deps without --offline.");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(o.site / "assets/required"));
  }
  {
    OfflineRun o;
    // Two faults at once: b.min.css has the wrong content and c.min.js is missing. Files are
    // handled in table order, so the first run reports b.min.css and does not get as far as
    // c.min.js.
    write_file(o.installed.path, "b.min.css", "body{color:blue}\n");
    fs::remove(o.installed / "c.min.js");
    SiteRun r = o.run();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "Failed to copy " + (o.installed / "b.min.css").string() +
                            ": integrity check failed: expected " + o.deps[1].integrity +
                            ", got " + sri_sha384("body{color:blue}\n"));
    // As with a failed download, the file copied before the failure stays, the one that failed its
    // check is not written, and the page is not patched.
    EXPECT_TRUE(fs::exists(o.site / "assets/required/vendors/a.min.js"));
    EXPECT_FALSE(fs::exists(o.site / "assets/required/vendors/b.min.css"));
    EXPECT_EQ(read_file(o.site / "index.html"), INDEX_HTML);

    // With b.min.css restored to the bytes its digest was made from, the second run gets past it
    // and meets the missing c.min.js.
    write_file(o.installed.path, "b.min.css", "body{color:red}\n");
    r = o.run();
    EXPECT_EQ(r.error, "Failed to copy " + (o.installed / "c.min.js").string() +
                           ": not found or not readable; reinstall ustel, or run fetch-deps "
                           "without --offline");
  }
}

}  // namespace
}  // namespace ustel::test
