/*
 * Checks the two ways a site gets its starter template: download_template, which walks directory
 * listings and fetches files, and copy_template, which copies an installed folder. TemplateServer
 * answers for the listing host and the raw file host from one map, which dir_entry and file_entry
 * help to fill. The helpers download and run_copy capture the output and the error of one run, and
 * the tests compare these and the resulting file tree with exact expectations.
 */
#include "remote/template.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "support/tls_server.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Listings are served below this path and file contents below the next one. The same relative path
// thus has two addresses, and the map of replies decides which of them answer.
const std::string CONTENTS = "/repos/ustel-sites/ustel/contents/app";
const std::string RAW_APP = "/ustel-sites/ustel/main/app";

json dir_entry(const std::string& rel) {
  // If rel has no slash, rfind gives npos, and adding 1 wraps to 0, so the whole text is the name.
  // For assets/images the name is images.
  std::string name = rel.substr(rel.rfind('/') + 1);
  return {{"name", name},
          {"type", "dir"},
          {"url", TlsServer::url("api.github.com", CONTENTS + "/" + rel)},
          {"download_url", nullptr}};
}

// Has both addresses, as a real listing does. The test server has no reply at url for a file, so a
// download that used it in place of download_url would end with a 404.
json file_entry(const std::string& rel) {
  std::string name = rel.substr(rel.rfind('/') + 1);
  return {{"name", name},
          {"type", "file"},
          {"url", TlsServer::url("api.github.com", CONTENTS + "/" + rel)},
          {"download_url", TlsServer::url("raw.githubusercontent.com", RAW_APP + "/" + rel)}};
}

struct Reply {
  int status = 200;
  std::string body;
};

// A stand-in for the contents API and the raw-file host: path -> reply.
struct TemplateServer {
  // Answers from the map and gives 404 for the rest. The handler captures this, so the object must
  // stay where it was made.
  explicit TemplateServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    server.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counts refused and unknown requests as well, so a test can rule out extra ones.
      ++requests;
      // Both headers are needed on listings and on file requests. A missing one gives status 400,
      // which shows up as a failed download in whichever test is running.
      if (req.get_header_value("User-Agent") != "ustel/0.4.0" ||
          req.get_header_value("Accept") != "application/vnd.github.v3+json") {
        res.status = 400;
        return;
      }
      // The map can be replaced by set_replies from the test's thread, so lookup and answer happen
      // under one lock.
      std::lock_guard lock(mutex_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "application/octet-stream");
    });
    server.start();
  }
  // Changes the served files between downloads.
  void set_replies(std::map<std::string, Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    // The count starts again with the new files, so each case can check its own number of
    // requests.
    requests = 0;
  }
  std::atomic<int> requests{0};

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;

 public:
  // Placed after the mutex and the map, so it is destroyed before them and its handler does not
  // outlive what it reads.
  TlsServer server;
};

struct Outcome {
  std::string out;
  std::string error;  // CommandError message, empty on success
};

// Turns a CommandError into text, so the output printed before a failure can be checked together
// with the message.
Outcome download(const TemplateServer& ts, const fs::path& dest) {
  Outcome o;
  set_stdout_is_terminal(false);
  testing::internal::CaptureStdout();
  try {
    download_template(dest, ts.server.remote_settings());
  } catch (const CommandError& e) {
    o.error = e.message;
  }
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

// A small tree with two levels of folders, an empty folder, a binary file and a CR LF line end.
// The entry of type symlink is neither file nor folder; it must be skipped, and its url, which is
// no address at all, must not be used.
std::map<std::string, Reply> starter_template() {
  return {
      {CONTENTS,
       {200,
        json::array({file_entry("config.yml"), dir_entry("assets"), file_entry("index.html"),
                     json{{"name", "link"}, {"type", "symlink"}, {"url", "x"}}, dir_entry("empty")})
            .dump()}},
      {CONTENTS + "/assets",
       {200, json::array({dir_entry("assets/images"), file_entry("assets/app.js")}).dump()}},
      {CONTENTS + "/assets/images",
       {200, json::array({file_entry("assets/images/logo.png")}).dump()}},
      {CONTENTS + "/empty", {200, "[]"}},
      {RAW_APP + "/config.yml", {200, "# ustel 0.4\ntitle: Site\n"}},
      {RAW_APP + "/index.html", {200, "<!doctype html>\r\n"}},
      {RAW_APP + "/assets/app.js", {200, "app();"}},
      {RAW_APP + "/assets/images/logo.png", {200, std::string("\x89PNG\r\n\x1a\n\0\xff", 10)}},
  };
}

TEST(DownloadTemplate, CopiesTheTreeDepthFirstAndPrintsFileNamesByDepth) {
  TemplateServer ts(starter_template());
  TempDir tmp;
  fs::path dest = tmp / "site";
  Outcome o = download(ts, dest);
  EXPECT_EQ(o.error, "");
  // The entries keep the order of the listing, and a folder is finished before its next neighbour:
  // assets comes between config.yml and index.html. Folders print no line. The indent is two
  // spaces per level, so logo.png in assets/images has six.
  EXPECT_EQ(o.out, "Downloading site template into " + dest.string() +
                       " ...\n"
                       "  config.yml\n"
                       "      logo.png\n"
                       "    app.js\n"
                       "  index.html\n"
                       "Template downloaded successfully.\n");
  // A folder appears as a key with a slash at its end and no content, which makes the empty folder
  // visible in the comparison.
  const std::map<std::string, std::string> expected = {
      {"config.yml", "# ustel 0.4\ntitle: Site\n"},
      {"index.html", "<!doctype html>\r\n"},
      {"assets/", ""},
      {"assets/app.js", "app();"},
      {"assets/images/", ""},
      {"assets/images/logo.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
      {"empty/", ""},
  };
  EXPECT_EQ(file_tree(dest), expected);
  // One request per listing and one per file.
  EXPECT_EQ(ts.requests, 8);
}

TEST(DownloadTemplate, SecondDownloadOverwritesTemplateFilesAndLeavesOthers) {
  TemplateServer ts(starter_template());
  TempDir tmp;
  ASSERT_EQ(download(ts, tmp.path).error, "");
  // An edited template file is lost on the second download, while a file the template does not
  // know stays.
  write_file(tmp.path, "config.yml", "edited");
  write_file(tmp.path, "mine.md", "my own page");
  EXPECT_EQ(download(ts, tmp.path).error, "");
  EXPECT_EQ(read_file(tmp / "config.yml"), "# ustel 0.4\ntitle: Site\n");
  EXPECT_EQ(read_file(tmp / "mine.md"), "my own page");
}

TEST(DownloadTemplate, RefusesEntryNamesThatAreNotOnePathComponent) {
  // Each name comes with the form the message must show: control bytes are written as \x and two
  // hex digits, so they cannot act on the terminal, and a backslash is shown as it is. A backslash
  // is refused even though some systems allow it in a file name.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"../x", R"("../x")"},
      {"a\\b", R"("a\b")"},
      {"/etc", R"("/etc")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"esc\x1b[2J", R"("esc\x1b[2J")"},
  };
  TemplateServer ts({});
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(shown);
    // The name is checked for both types, as a folder name could lead out of the destination just
    // as a file name could.
    for (const char* type : {"file", "dir"}) {
      std::map<std::string, Reply> replies = starter_template();
      // Starts from a valid entry and replaces the name alone, so nothing but the name can be the
      // cause of the failure.
      json bad = std::string(type) == "file" ? file_entry("x") : dir_entry("x");
      bad["name"] = name;
      // The bad entry stands between two good ones: the first shows that earlier work stays, the
      // last that the download stops.
      replies[CONTENTS] = {
          200, json::array({file_entry("config.yml"), bad, file_entry("index.html")}).dump()};
      ts.set_replies(replies);
      TempDir tmp;
      Outcome o = download(ts, tmp.path);
      EXPECT_EQ(o.error,
                "Download failed: unsafe entry name " + shown + " in the template listing");
      // What came before stays; nothing is printed, made or fetched for the bad entry.
      EXPECT_EQ(o.out,
                "Downloading site template into " + tmp.path.string() + " ...\n  config.yml\n");
      EXPECT_EQ(file_tree(tmp.path),
                (std::map<std::string, std::string>{{"config.yml", "# ustel 0.4\ntitle: Site\n"}}));
      // One request for the listing and one for config.yml; the bad entry and the one after it
      // cause none.
      EXPECT_EQ(ts.requests, 2);
    }
  }
}

TEST(DownloadTemplate, ReportsNetworkAndListingFailuresAsDownloadFailed) {
  const std::string listing_url = "https://api.github.com" + CONTENTS;
  const std::string good = json::array({file_entry("config.yml")}).dump();
  struct Case {
    std::string what;
    std::map<std::string, Reply> replies;
    std::string error;
  };
  // Each case gives the server's replies and the full message. Entries are numbered from 1,
  // folders included. In the last case the folder a is listed before the file b is found to have
  // no download_url, so its empty listing has to be served too.
  const Case cases[] = {
      {"listing missing", {}, "Download failed: 404 Not Found"},
      {"file error status",
       {{CONTENTS, {200, good}}, {RAW_APP + "/config.yml", {500, "oops"}}},
       "Download failed: 500 Internal Server Error"},
      {"listing not JSON",
       {{CONTENTS, {200, "[{"}}},
       "Download failed: the listing " + listing_url + " is not valid JSON"},
      {"listing not UTF-8",
       {{CONTENTS, {200, "[\"\xff\"]"}}},
       "Download failed: the listing " + listing_url + " is not UTF-8 text"},
      {"listing not an array",
       {{CONTENTS, {200, R"({"message": "Not Found"})"}}},
       "Download failed: the listing " + listing_url + " is not a JSON array"},
      {"entry not an object",
       {{CONTENTS, {200, "[42]"}}},
       "Download failed: entry 1 of the listing " + listing_url + " is not an object"},
      {"type missing",
       {{CONTENTS, {200, R"([{"name": "a"}])"}}},
       "Download failed: entry 1 of the listing " + listing_url + " has no text member \"type\""},
      {"name not text",
       {{CONTENTS, {200, R"([{"type": "file", "name": 7}])"}}},
       "Download failed: entry 1 of the listing " + listing_url + " has no text member \"name\""},
      {"file without download_url",
       {{CONTENTS, {200, R"([{"type": "dir", "name": "a", "url": "https://api.github.com/a"},
                           {"type": "file", "name": "b", "download_url": null}])"}},
        {"/a", {200, "[]"}}},
       "Download failed: entry 2 of the listing " + listing_url +
           " has no text member \"download_url\""},
  };
  TemplateServer ts({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts.set_replies(c.replies);
    TempDir tmp;
    // Stands where the template would put its own config.yml, to show that a failure does not cut
    // or empty an existing file.
    write_file(tmp.path, "config.yml", "older");
    EXPECT_EQ(download(ts, tmp.path).error, c.error);
    // A failed download leaves an older file of that name as it was.
    EXPECT_EQ(read_file(tmp / "config.yml"), "older");
  }
}

TEST(DownloadTemplate, ReportsLocalWriteFailures) {
  TemplateServer ts(starter_template());
  TempDir tmp;
  // A folder stands where the template has a file, and a file where it has a folder.
  fs::create_directories(tmp / "config.yml/inside");
  Outcome o = download(ts, tmp.path);
  // Just the start of the message is compared, because the reason after the colon comes from the
  // system.
  EXPECT_EQ(
      o.error.rfind("Download failed: cannot write " + (tmp / "config.yml").string() + ": ", 0), 0u)
      << o.error;

  TempDir tmp2;
  // The reverse case: the file stands in the way of a folder, so the error comes from creating the
  // folder.
  write_file(tmp2.path, "assets", "a file");
  o = download(ts, tmp2.path);
  EXPECT_EQ(o.error.rfind(
                "Download failed: cannot create folder " + (tmp2 / "assets").string() + ": ", 0),
            0u)
      << o.error;
}

TEST(DownloadTemplate, ContentsUrlComesFromTheSettings) {
  // The first four fields are the API host, the raw file host, the owner and the repository. Just
  // the first, third and fourth take part in this URL.
  RemoteSettings settings{"api.example", "raw.example", "owner", "repo", "/ca.pem", {}};
  EXPECT_EQ(github_contents_api(settings), "https://api.example/repos/owner/repo/contents/app");
}

// The same shape as download, so that copies and downloads are checked in the same way.
Outcome run_copy(const fs::path& source, const fs::path& dest) {
  Outcome o;
  set_stdout_is_terminal(false);
  testing::internal::CaptureStdout();
  try {
    copy_template(source, dest);
  } catch (const CommandError& e) {
    o.error = e.message;
  }
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

// The installed template gives what a download gives: entries by name, file
// names indented by depth, files replaced, other files left alone; links
// followed, other kinds of entries skipped.
TEST(CopyTemplate, CopiesTheInstalledTreeAsADownloadWould) {
  TempDir installed, tmp;
  write_file(installed.path, "index.html", "<!doctype html>\r\n");
  write_file(installed.path, "config.yml", "# ustel v0.4\n");
  // A NUL at the end of the content shows that the copy does not stop at it.
  write_file(installed.path, "assets/images/logo.png", std::string("\x89PNG\0", 5));
  write_file(installed.path, "assets/app.js", "app();");
  write_file(installed.path, "shared/lib.js", "lib();");
  fs::create_directories(installed / "empty");
  // A link to a file must arrive as a regular file with the content of its target, as the new site
  // cannot rely on the installed folder.
  fs::create_symlink(installed / "shared/lib.js", installed / "assets/lib.js");
  // This link leads nowhere. It must be skipped without an error.
  fs::create_symlink(installed / "nowhere", installed / "broken");
  // Opening a FIFO to read blocks until somebody writes to it, so the copy has to look at the kind
  // of entry first; otherwise the test would hang here.
  ASSERT_EQ(::mkfifo((installed / "assets/fifo").c_str(), 0600), 0);
  fs::path dest = tmp / "site";
  // The destination exists already, with one file the template replaces and one it does not have.
  write_file(dest, "config.yml", "sitename: Old\n");
  write_file(dest, "mine.md", "my own page");

  Outcome o = run_copy(installed.path, dest);
  EXPECT_EQ(o.error, "");
  // A folder on disk has no order of its own, so the entries are sorted by name at each level.
  // Inside assets that gives app.js, then images with logo.png, then lib.js. The skipped entries
  // and the empty folder print nothing.
  EXPECT_EQ(o.out, "Copying site template into " + dest.string() +
                       " ...\n"
                       "    app.js\n"
                       "      logo.png\n"
                       "    lib.js\n"
                       "  config.yml\n"
                       "  index.html\n"
                       "    lib.js\n"
                       "Template copied successfully.\n");
  const std::map<std::string, std::string> expected = {
      {"assets/", ""},
      {"assets/app.js", "app();"},
      {"assets/images/", ""},
      {"assets/images/logo.png", std::string("\x89PNG\0", 5)},
      {"assets/lib.js", "lib();"},
      {"config.yml", "# ustel v0.4\n"},
      {"empty/", ""},
      {"index.html", "<!doctype html>\r\n"},
      {"mine.md", "my own page"},
      {"shared/", ""},
      {"shared/lib.js", "lib();"},
  };
  EXPECT_EQ(file_tree(dest), expected);
  // Comparing contents would not tell a link from a copy, so this is checked on its own.
  EXPECT_FALSE(fs::is_symlink(dest / "assets/lib.js"));
}

TEST(CopyTemplate, MissingTemplateAndFailedWritesAreErrors) {
  TempDir tmp;
  // The source does not exist. The run must stop before it prints anything and before it creates
  // the destination.
  Outcome o = run_copy(tmp / "share/ustel/app", tmp / "site");
  EXPECT_EQ(o.error, "Starter template not found: " + (tmp / "share/ustel/app").string() +
                         " is missing. Reinstall ustel, or register without --offline to download "
                         "the template.");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(tmp / "site"));

  write_file(tmp.path, "app/assets/x.css", "x");
  // A file stands where the template has the folder assets, so the copy fails once it has begun.
  // This error has its own prefix, different from that of a missing template.
  write_file(tmp.path, "site/assets", "a file in the folder's place");
  o = run_copy(tmp / "app", tmp / "site");
  EXPECT_EQ(o.error.rfind("Template copy failed: cannot create folder " +
                              (tmp / "site/assets").string() + ": ",
                          0),
            0u)
      << o.error;
}

}  // namespace
}  // namespace ustel::test
