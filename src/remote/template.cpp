// The starter template is the folder "app" of the project's repository; it is
// copied entry by entry through the GitHub contents API.
#include "remote/template.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "site/json_read.h"
#include "site/values.h"
#include "site/version.h"
#include "util/atomic_file.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/text_file.h"
#include "util/utf8.h"

namespace ustel {

namespace {

// Applies to one request: each listing and each file gets its own, so the time a whole template
// may take grows with its number of entries.
constexpr long _TIMEOUT_SECONDS = 15;

// Because this never returns, callers go on after a failed check without an else branch, as where
// _download_tree dereferences the parsed listing.
[[noreturn]] void _fail(const std::string& what) { throw CommandError{"Download failed: " + what}; }

// The name as it can be shown safely: control characters in \xNN form.
std::string _shown(std::string_view name) {
  std::string out = "\"";
  // The loop variable must be unsigned: where char is signed, a UTF-8 byte such as 0xc3 would be
  // negative, count as below 0x20 and be printed as an escape.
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
  // Tests code points, not bytes: U+009B is the two bytes c2 9b in UTF-8, and 9b also occurs as
  // the second byte of ordinary letters.
  for (char32_t c : decode_utf8(name))
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  return false;
}

// An entry name becomes exactly one path component below the destination.
// Control characters are refused too: a NUL would cut the name short at the
// system call, and escape sequences would reach the terminal.
void _check_entry_name(const std::string& name) {
  // Refusing "/" also rules out absolute names: `dest / name` with an absolute name would drop
  // `dest` and yield the name alone.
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
  // Turns the HTTP layer's error into the CommandError that download_template promises; exceptions
  // of other types pass through unchanged.
  try {
    return https_get(request, settings);
  } catch (const HttpError& e) {
    _fail(e.description);
  }
}

// The text member `key` of listing entry number `index`.
const std::string& _text_member(const Value& entry, std::string_view key, size_t index,
                                const std::string& url) {
  // A missing member and one that is not text end in the same message. The reference returned
  // points into the parsed listing, so it must not outlive it.
  const Value* member = find_member(entry, key);
  const std::string* text = member ? as_text(*member) : nullptr;
  if (!text) {
    _fail("entry " + std::to_string(index + 1) + " of the listing " + url +
          " has no text member \"" + std::string(key) + "\"");
  }
  return *text;
}

using Failure = void (*)(const std::string&);

// `fail` has to throw, since nothing here stops the caller otherwise; copying passes _copy_failed
// to get its own message prefix. A folder that already exists is no error.
void _create_folders(const std::filesystem::path& folder, Failure fail = _fail) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) fail("cannot create folder " + folder.string() + ": " + ec.message());
}

void _write_file(const std::filesystem::path& path, const std::string& bytes,
                 Failure fail = _fail) {
  // The filesystem_error handler must come first, as that type is also a std::exception. It uses
  // the bare error text because what() may repeat the path already in the message.
  try {
    write_file_atomic(path, bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    fail("cannot write " + path.string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    fail("cannot write " + path.string() + ": " + e.what());
  }
}

// A file line of the progress: the name indented by its depth.
void _print_file_line(const std::string& name, int depth) {
  // Depth 0 gives two spaces, depth 2 gives six.
  print_line(std::string(2 + 2 * static_cast<size_t>(depth), ' ') + name);
}

// Works depth first in the order of the listing, and each subfolder is listed through the `url` of
// its own entry. The first failure ends the whole download; files written before it stay.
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
    // Other types, such as symlinks and submodules, are passed over before their name is read, so
    // an odd name on one of them does not stop the download.
    if (type != "dir" && type != "file") continue;
    const std::string& name = _text_member(entry, "name", i, api_url);
    _check_entry_name(name);
    const std::filesystem::path item_dest = dest / name;
    if (type == "dir") {
      const std::string& url = _text_member(entry, "url", i, api_url);
      // Made before the recursion, so a folder whose listing is empty still exists in the copy.
      _create_folders(item_dest);
      _download_tree(url, item_dest, depth + 1, settings);
    } else {
      const std::string& download_url = _text_member(entry, "download_url", i, api_url);
      _print_file_line(name, depth);
      // Needed for files at the top level: download_template does not create `dest` itself.
      _create_folders(item_dest.parent_path());
      // Written only once the whole body is here: a failed download leaves
      // an older file of that name as it was.
      _write_file(item_dest, _github_get(download_url, settings));
    }
  }
}

[[noreturn]] void _copy_failed(const std::string& what) {
  throw CommandError{"Template copy failed: " + what};
}

// Links in an installed template are followed (a packager may link shared
// files in); this many folders deep is surely a loop.
constexpr int _MAX_COPY_DEPTH = 32;

// Mirrors _download_tree for a local folder, with the same progress lines, but reports through
// _copy_failed.
void _copy_tree(const std::filesystem::path& source, const std::filesystem::path& dest, int depth) {
  namespace fs = std::filesystem;
  // The top folder has depth 0, so depth 32 is still copied and 33 fails. Without this, a link to
  // a parent folder would recurse until some other limit was hit.
  if (depth > _MAX_COPY_DEPTH) _copy_failed("folders nested too deep at " + source.string());
  std::error_code ec;
  std::vector<fs::path> entries;
  // When opening or advancing fails, the iterator becomes the end iterator and `ec` is set, so the
  // loop stops and the check after it tells an error from a finished listing.
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) _copy_failed("cannot list " + source.string() + ": " + ec.message());
  // Directory order is unspecified, hence the sort. std::string compares bytes as unsigned, which
  // for UTF-8 names is code-point order.
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    const fs::path item_dest = dest / name;
    // Follows links, so a linked file is copied as a regular file. A link whose target is missing
    // is neither folder nor file and is skipped.
    fs::file_status status = fs::status(entry, ec);
    if (fs::is_directory(status)) {
      _create_folders(item_dest, _copy_failed);
      _copy_tree(entry, item_dest, depth + 1);
    } else if (fs::is_regular_file(status)) {
      _print_file_line(name, depth);
      std::optional<std::string> bytes = read_file_bytes(entry);
      if (!bytes) _copy_failed("cannot read " + entry.string());
      _create_folders(item_dest.parent_path(), _copy_failed);
      _write_file(item_dest, *bytes, _copy_failed);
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
  // Any failure leaves by exception, so the success line is printed only after the whole tree is
  // in place.
  _download_tree(github_contents_api(settings), dest, 0, settings);
  print_line("Template downloaded successfully.", Colour::green);
}

}  // namespace ustel

namespace ustel {

void copy_template(const std::filesystem::path& source, const std::filesystem::path& dest) {
  std::error_code ec;
  // Checked before anything is printed or created; with `ec` given, a folder that cannot be
  // examined also counts as missing instead of throwing.
  if (!std::filesystem::is_directory(source, ec))
    throw CommandError{"Starter template not found: " + source.string() +
                       " is missing. Reinstall ustel, or register without --offline to "
                       "download the template."};
  print_line("Copying site template into " + dest.string() + " ...");
  _copy_tree(source, dest, 0);
  print_line("Template copied successfully.", Colour::green);
}

}  // namespace ustel
