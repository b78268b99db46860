/*
 * Imitates the parts of GitHub that site registration reads, serving them from a repository folder
 * on disk. serve_repository adds routes for folder listings and raw files to a test server, and
 * the links inside a listing lead back to those same routes. register_in_process runs the
 * registration inside the test and packs its result like that of a separate process.
 */
#include "support/repository_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/commands.h"
#include "util/console.h"
#include "util/dir_listing.h"
#include "util/failure.h"

namespace ustel::test {

namespace fs = std::filesystem;

namespace {

// These paths also form the start of the route patterns below, so a character special to regular
// expressions would change what they match.
const std::string CONTENTS = "/repos/ustel-sites/ustel/contents/app";
const std::string RAW_APP = "/ustel-sites/ustel/main/app";
const std::string RAW_BANNER = "/ustel-sites/ustel/refs/heads/main/docs/banner";

// The listing of app/{rel} ("" for app/ itself), folders and files mixed in
// name order as GitHub lists them.
nlohmann::json _listing(const fs::path& app_dir, const std::string& rel) {
  DirListing l = list_directory(rel.empty() ? app_dir : app_dir / rel);
  nlohmann::json entries = nlohmann::json::array();
  // Builds one entry; with rel "a" and name "b.txt" the path is "app/a/b.txt".
  auto add = [&](const std::string& name, bool dir) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    nlohmann::json e = {{"name", name},
                        {"path", "app/" + path},
                        {"type", dir ? "dir" : "file"},
                        {"url", TlsServer::url("api.github.com", CONTENTS + "/" + path)}};
    // A folder has no download link, only null, so a client has to follow its url to a further
    // listing.
    e["download_url"] =
        dir ? nlohmann::json(nullptr)
            : nlohmann::json(TlsServer::url("raw.githubusercontent.com", RAW_APP + "/" + path));
    entries.push_back(e);
  };
  for (const auto& name : l.dirs) add(name, true);
  for (const auto& name : l.files) add(name, false);
  // Folders and files were added in two runs; sorting by name mixes them. The comparison is by
  // bytes, so capitals come before small letters.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a["name"].template get<std::string>() < b["name"].template get<std::string>();
  });
  return entries;
}

void _send_file(const fs::path& file, httplib::Response& res) {
  std::error_code ec;
  // With the error code argument, a missing file gives false instead of an exception, and so a
  // 404.
  if (!fs::is_regular_file(file, ec)) {
    res.status = 404;
    return;
  }
  res.set_content(read_file(file), "application/octet-stream");
}

}  // namespace

void serve_repository(TlsServer& server, const fs::path& repo_root) {
  const fs::path app_dir = repo_root / "app";
  // The handlers run after this function has returned, so they hold their own copies of the paths.
  server.http().Get(
      CONTENTS + "(?:/(.*))?", [app_dir](const httplib::Request& req, httplib::Response& res) {
        // The group is optional: a request for the bare folder leaves it unmatched, which gives an
        // empty string and lists app/ itself.
        std::string rel = req.matches[1].str();
        std::error_code ec;
        if (rel.find("..") != std::string::npos || !fs::is_directory(app_dir / rel, ec)) {
          res.status = 404;
          return;
        }
        res.set_content(_listing(app_dir, rel).dump(2), "application/json");
      });
  server.http().Get(RAW_APP + "/(.+)",
                    [app_dir](const httplib::Request& req, httplib::Response& res) {
                      std::string rel = req.matches[1].str();
                      if (rel.find("..") != std::string::npos) {
                        res.status = 404;
                        return;
                      }
                      _send_file(app_dir / rel, res);
                    });
  // The pattern takes a single name without a slash, so subfolders of the banner folder are not
  // served.
  server.http().Get(RAW_BANNER + "/([^/]+)",
                    [repo_root](const httplib::Request& req, httplib::Response& res) {
                      _send_file(repo_root / "docs/banner" / req.matches[1].str(), res);
                    });
}

RunResult register_in_process(const std::string& name, const std::optional<std::string>& path,
                              const RemoteSettings& settings) {
  set_stdout_is_terminal(false);
  RunResult r;
  testing::internal::CaptureStdout();
  try {
    register_site(name, path, settings);
    // A CommandError becomes status 1 and an "Error: " line in err instead of leaving the
    // function.
    r.status = 0;
  } catch (const CommandError& e) {
    r.status = 1;
    r.err = "Error: " + e.message + "\n";
  }
  // Reached on success and on a CommandError alike, so output printed before the failure is kept
  // and the capture ends before another one starts.
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace ustel::test
