// The starter template is the folder "app" of the project's repository; it is
// copied entry by entry through the GitHub contents API.
#include "remote/template.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "site/json_read.h"
#include "site/values.h"
#include "site/version.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace ustel {

namespace {

constexpr long _TIMEOUT_SECONDS = 15;

[[noreturn]] void _fail(const std::string& what) { throw CommandError{"Download failed: " + what}; }

// The name as it can be shown safely: control characters in \xNN form.
std::string _shown(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

bool _has_control_character(std::string_view name) {
  for (char32_t c : decode_utf8(name))
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  return false;
}

// An entry name becomes exactly one path component below the destination.
// Control characters are refused too: a NUL would cut the name short at the
// system call, and escape sequences would reach the terminal.
void _check_entry_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || _has_control_character(name)) {
    _fail("unsafe entry name " + _shown(name) + " in the template listing");
  }
}

std::string _github_get(const std::string& url, const RemoteSettings& settings) {
  HttpRequest request{url,
                      {{"User-Agent", std::string("ustel/") + CLI_VERSION},
                       {"Accept", "application/vnd.github.v3+json"}},
                      _TIMEOUT_SECONDS,
                      _TIMEOUT_SECONDS};
  try {
    return https_get(request, settings);
  } catch (const HttpError& e) {
    _fail(e.description);
  }
}

// The text member `key` of listing entry number `index`.
const std::string& _text_member(const Value& entry, std::string_view key, size_t index,
                                const std::string& url) {
  const Value* member = find_member(entry, key);
  const std::string* text = member ? as_text(*member) : nullptr;
  if (!text) {
    _fail("entry " + std::to_string(index + 1) + " of the listing " + url +
          " has no text member \"" + std::string(key) + "\"");
  }
  return *text;
}

void _create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) _fail("cannot create folder " + folder.string() + ": " + ec.message());
}

void _write_file(const std::filesystem::path& path, const std::string& bytes) {
  try {
    write_file_atomic(path, bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    _fail("cannot write " + path.string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    _fail("cannot write " + path.string() + ": " + e.what());
  }
}

void _download_tree(const std::string& api_url, const std::filesystem::path& dest, int depth,
                    const RemoteSettings& settings) {
  const std::string body = _github_get(api_url, settings);
  if (!is_valid_utf8(body)) _fail("the listing " + api_url + " is not UTF-8 text");
  std::optional<Value> listing = parse_json(body);
  if (!listing) _fail("the listing " + api_url + " is not valid JSON");
  const Sequence* entries = as_sequence(*listing);
  if (!entries) _fail("the listing " + api_url + " is not a JSON array");

  for (size_t i = 0; i < entries->size(); ++i) {
    const Value& entry = (*entries)[i];
    if (!as_mapping(entry)) {
      _fail("entry " + std::to_string(i + 1) + " of the listing " + api_url + " is not an object");
    }
    const std::string& type = _text_member(entry, "type", i, api_url);
    if (type != "dir" && type != "file") continue;
    const std::string& name = _text_member(entry, "name", i, api_url);
    _check_entry_name(name);
    const std::filesystem::path item_dest = dest / name;
    if (type == "dir") {
      const std::string& url = _text_member(entry, "url", i, api_url);
      _create_folders(item_dest);
      _download_tree(url, item_dest, depth + 1, settings);
    } else {
      const std::string& download_url = _text_member(entry, "download_url", i, api_url);
      print_line(std::string(2 + 2 * static_cast<size_t>(depth), ' ') + name);
      _create_folders(item_dest.parent_path());
      // Written only once the whole body is here: a failed download leaves
      // an older file of that name as it was.
      _write_file(item_dest, _github_get(download_url, settings));
    }
  }
}

}  // namespace

std::string github_contents_api(const RemoteSettings& settings) {
  return "https://" + settings.api_host + "/repos/" + settings.repo_owner + "/" +
         settings.repo_name + "/contents/app";
}

void download_template(const std::filesystem::path& dest, const RemoteSettings& settings) {
  print_line("Downloading site template into " + dest.string() + " ...");
  _download_tree(github_contents_api(settings), dest, 0, settings);
  print_line("Template downloaded successfully.", Colour::green);
}

}  // namespace ustel
