// register_site in-process, for the cases that download the starter template:
// the template comes from a local HTTPS server with a test authority.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "support/test_support.h"
#include "support/tls_server.h"
#include "util/console.h"
#include "util/failure.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

// One server answers for both public hosts, so the routes are told apart by path alone: folder
// listings under API, file contents under RAW.
const std::string API = "/repos/ustel-sites/ustel/contents/app";
const std::string RAW = "/ustel-sites/ustel/main/app";

// A template of config.yml (with `config` as its text, or a 404 when nullopt)
// and assets/logo.png.
void serve_template(TlsServer& server, std::optional<std::string> config) {
  // The top listing holds one file and one subfolder. The file entry carries a download_url for
  // its contents, the dir entry a url for a further listing, so reaching the logo takes a second
  // listing request.
  server.http().Get(API, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "[{\"name\": \"config.yml\", \"type\": \"file\", \"download_url\": "
        "\"https://raw.githubusercontent.com" +
            RAW +
            "/config.yml\"},"
            " {\"name\": \"assets\", \"type\": \"dir\", \"url\": \"https://api.github.com" +
            API + "/assets\"}]",
        "application/json");
  });
  server.http().Get(API + "/assets", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "[{\"name\": \"logo.png\", \"type\": \"file\", \"download_url\": "
        "\"https://raw.githubusercontent.com" +
            RAW + "/assets/logo.png\"}]",
        "application/json");
  });
  // config is captured by value because the handler runs later, when the parameter of
  // serve_template is gone. With nullopt the file is still listed above, so the failure comes at
  // the file's own request and not at the listing.
  server.http().Get(RAW + "/config.yml", [config](const httplib::Request&, httplib::Response& res) {
    if (config)
      res.set_content(*config, "text/plain");
    else
      res.status = 404;
  });
  server.http().Get(RAW + "/assets/logo.png", [](const httplib::Request&, httplib::Response& res) {
    // The length is given because the data holds a zero byte: without it the string would end
    // after 4 of its 6 bytes, and the test could not show that binary data arrives whole.
    res.set_content(std::string("\x89PNG\0\x01", 6), "image/png");
  });
}

struct Outcome {
  std::string out;
  std::optional<std::string> error;  // the CommandError message, if any
};

// Gives back what register_site printed together with its CommandError, so that a test can check
// both after a failure. Exceptions of other types are not turned into an outcome.
Outcome run_register(const std::string& name, const fs::path& dest,
                     const RemoteSettings& settings,
                     const std::optional<fs::path>& offline_template = std::nullopt) {
  set_stdout_is_terminal(false);
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    register_site(name, dest.string(), settings, offline_template);
  } catch (const CommandError& e) {
    o.error = e.message;
  }
  // Taken after the catch, so that lines printed before an error are kept.
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

}  // namespace

TEST(RegisterSite, DownloadsTemplateWhenNoMarkerIsRead) {
  struct Case {
    const char* what;
    std::optional<std::string> existing_config;  // config.yml already in the folder
  };
  const Case cases[] = {
      {"empty folder", std::nullopt},
      {"config.yml without marker on its first line", "sitename: Old\n# ustel v0.4\n"},
      {"config.yml that is not UTF-8", "# ustel v0.4 \xff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folders and server, so no registry entry or file carries over to the
    // next. home is declared before scoped, which is built from its path.
    TempDir home, work;
    ScopedHome scoped(home.path);
    fs::path dest = work / "blog";
    fs::create_directories(dest);
    write_file(dest, "notes.txt", "keep me");
    if (c.existing_config) write_file(dest, "config.yml", *c.existing_config);
    TlsServer server;
    serve_template(server, "# ustel v0.3 starter\nsitename: Starter\n");
    server.start();

    Outcome o = run_register("blog", dest, server.remote_settings());
    EXPECT_EQ(o.error, std::nullopt);
    // Comparing the whole text also fixes the order of the messages. The logo is indented two
    // spaces more than config.yml because it lies one folder down, and the folder itself gets no
    // line. The warning comes from the template's v0.3, which is older than the CLI but still
    // supported.
    EXPECT_EQ(o.out, "No ustel site found at " + dest.string() +
                         ".\n"
                         "Downloading site template into " +
                         dest.string() +
                         " ...\n"
                         "  config.yml\n"
                         "    logo.png\n"
                         "Template downloaded successfully.\n"
                         "Warning: v0.3 \u2014 update available (CLI is v0.4.0)\n"
                         "Registered 'blog' \u2192 " +
                         dest.string() + "\n");
    // The template replaces a config.yml that was already there, while a file it does not contain,
    // such as notes.txt, is left alone.
    EXPECT_EQ(read_file(dest / "config.yml"), "# ustel v0.3 starter\nsitename: Starter\n");
    EXPECT_EQ(read_file(dest / "assets/logo.png"), std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(read_file(dest / "notes.txt"), "keep me");
    // The recorded version is the one of the downloaded marker, without its v.
    EXPECT_EQ(read_file(home / ".config/ustel/sites.json"),
              "{\n  \"sites\": {\n    \"blog\": {\n      \"path\": \"" + dest.string() +
                  "\",\n      \"version\": \"0.3\"\n    }\n  }\n}");
  }
}

TEST(RegisterSite, FailuresAfterDownloadRegisterNothingAndKeepFiles) {
  struct Case {
    const char* what;
    std::optional<std::string> template_config;  // nullopt: the server answers 404
    std::string error;
    bool files_written;
  };
  const Case cases[] = {
      {"template without marker", "sitename: Starter\n",
       "Downloaded template but could not read version marker. Please check config.yml.", true},
      {"unsupported template", "# ustel v0.2\n",
       "Site version not supported: v0.2 \u2014 below minimum supported v0.3", true},
      {"download fails", std::nullopt,
       "Download failed: 404 Not Found (without the network, add --offline to copy the template "
       "installed with ustel)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home, work;
    ScopedHome scoped(home.path);
    // Written on one line, unlike the indented form that a save produces, so even a save that
    // changed no site would show up as a difference.
    const std::string before = "{\"sites\": {\"other\": {\"path\": \"/x\"}}}";
    write_file(home.path, ".config/ustel/sites.json", before);
    TlsServer server;
    serve_template(server, c.template_config);
    server.start();

    Outcome o = run_register("blog", work.path, server.remote_settings());
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(*o.error, c.error);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(o.out.rfind("No ustel site found at " + work.path.string() + ".\n", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find("Registered"), std::string::npos);
    EXPECT_EQ(read_file(home / ".config/ustel/sites.json"), before);
    // A template that is refused after the download stays in the folder; when the request for
    // config.yml fails, no such file is left behind.
    EXPECT_EQ(fs::exists(work / "config.yml"), c.files_written);
  }
}

// Both hosts lead to a closed loopback port: any request fails.
RemoteSettings nowhere() {
  // For tests that must work without the network: a stray request ends in an error instead of
  // quietly reaching the real hosts.
  return {"api.github.com",
          "raw.githubusercontent.com",
          "ustel-sites",
          "ustel",
          "",
          {"api.github.com:443:127.0.0.1:9", "raw.githubusercontent.com:443:127.0.0.1:9"}};
}

// --offline: the installed template, with the same checks as a download.
TEST(RegisterSite, OfflineCopiesTheInstalledTemplate) {
  struct Case {
    const char* what;
    std::optional<std::string> template_config;  // nullopt: no template installed
    // The temporary folder is not known when the table is built, so {dest} holds its place until
    // the loop fills it in.
    std::string lines;                            // after the copy's lines
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"current template", "# ustel v0.4\n", "Registered 'blog' \u2192 {dest}\n", std::nullopt},
      {"outdated template", "# ustel v0.3\n",
       "Warning: v0.3 \u2014 update available (CLI is v0.4.0)\nRegistered 'blog' \u2192 {dest}\n",
       std::nullopt},
      {"template without marker", "sitename: x\n", "",
       "Copied template but could not read version marker. Please check config.yml."},
      {"unsupported template", "# ustel v0.2\n", "",
       "Site version not supported: v0.2 \u2014 below minimum supported v0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home, work, installed;
    ScopedHome scoped(home.path);
    write_file(installed.path, "config.yml", *c.template_config);
    write_file(installed.path, "pages/index.md", "# Home\n");
    Outcome o = run_register("blog", work.path, nowhere(), installed.path);
    EXPECT_EQ(o.error, c.error);
    std::string lines = c.lines;
    // 6 is the length of {dest}. The failing cases have no lines, so nothing is replaced there.
    if (size_t at = lines.find("{dest}"); at != std::string::npos)
      lines.replace(at, 6, work.path.string());
    EXPECT_EQ(o.out, "No ustel site found at " + work.path.string() +
                         ".\n"
                         "Copying site template into " +
                         work.path.string() +
                         " ...\n"
                         "  config.yml\n"
                         "    index.md\n"
                         "Template copied successfully.\n" +
                         lines);
    EXPECT_EQ(read_file(work / "pages/index.md"), "# Home\n");
    // The registry file exists only after success: a failed check leaves the copied pages in place
    // but does not create sites.json.
    EXPECT_EQ(fs::exists(home / ".config/ustel/sites.json"), !c.error.has_value());
  }
}

TEST(RegisterSite, NoDownloadWhenMarkerIsPresent) {
  TempDir home, work;
  ScopedHome scoped(home.path);
  write_file(work.path, "config.yml", "# ustel v0.4\n");
  Outcome o = run_register("blog", work.path, nowhere());
  EXPECT_EQ(o.error, std::nullopt);
  // The marker is current, so the output is this one line, with neither a download message nor a
  // version warning.
  EXPECT_EQ(o.out, "Registered 'blog' \u2192 " + work.path.string() + "\n");
}

}  // namespace ustel::test
