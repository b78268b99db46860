// `ustel new [NAME] FILE`: a new page or post with a front matter to fill in.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "build/nav_yml.h"
#include "cli/commands.h"
#include "cli/registry.h"
#include "content/scan.h"
#include "content/title_case.h"
#include "site/config.h"
#include "site/version.h"
#include "util/console.h"
#include "util/failure.h"
#include "util/utf8.h"

namespace ustel {

namespace fs = std::filesystem;

namespace {

// Whether `file` names a Markdown file below pages/ or posts/ by a plain
// site-relative path: no empty, "." or ".." component, no backslash.
bool _is_content_file(std::string_view file) {
  if (!(file.starts_with("pages/") || file.starts_with("posts/")) || !file.ends_with(".md") ||
      !is_valid_utf8(file) || file.find('\\') != std::string_view::npos ||
      file.find('\0') != std::string_view::npos)
    return false;
  for (size_t at = 0; at <= file.size();) {
    size_t slash = std::min(file.find('/', at), file.size());
    std::string_view part = file.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return true;
}

// The last non-empty component of a page base, as the scan names pages.
std::string_view _last_name(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  size_t slash = base.rfind('/');
  return slash == std::string_view::npos ? base : base.substr(slash + 1);
}

// The new file: the title the build would derive, then the other keys a
// page or post may set, commented out.
std::string _new_page_text(const std::string& file, const std::set<std::string>& known_codes) {
  Variant variant = identify_variant(file, known_codes);
  std::string title = title_from_name(_last_name(variant.base ? *variant.base : file));
  bool page = file.starts_with("pages/");
  std::string text = "---\ntitle: " + _emit_value(Value(title)) + "\n";
  text += "# Remove the \"# \" before a key to use it:\n";
  if (page) {
    text +=
        "# section-id: my-section    # the menu section the page belongs to\n"
        "# sort: 100                 # its place in the menu, smaller first\n";
  }
  text +=
      "# draft: yes                # keeps it out of the menu and the search\n"
      "# author: Your Name\n"
      "# created: 2026-01-31\n"
      "# modified: 2026-01-31\n"
      "# language: en\n"
      "# keywords: [word, another]\n"
      "# description: One line shown under search results.\n"
      "---\n";
  text += "# " + title + "\n";
  return text;
}

}  // namespace

void new_page(const std::string& name, const std::string& path_override, const std::string& file) {
  if (!_is_content_file(file))
    throw CommandError{"Not a Markdown file below pages/ or posts/: '" + file +
                       "'. Give a path such as pages/guide/install.md."};
  fs::path site_path = resolve_site_path(name, path_override);
  std::error_code ec;
  if (!fs::is_directory(site_path, ec))
    throw CommandError{"Directory not found: " + site_path.string()};
  if (!read_site_version(site_path))
    throw CommandError{
        "No ustel version marker found in config.yml. Is this an ustel site? Run 'ustel register' "
        "to initialise one."};
  // The title comes from the file name as the build makes it, which depends
  // on the category codes: about.fr.md is "About" with fr a code.
  ConfigStageResult config = run_config_stage(site_path);
  std::string text = _new_page_text(file, config.known_codes);

  fs::path path = site_path / file;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    throw CommandError{"Could not create the folder " + path.parent_path().string() + ": " +
                       ec.message()};
  // Created only if nothing stands there yet, whatever appears meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      throw CommandError{"File already exists: " + path.string() + ". Nothing was written."};
    throw CommandError{"Could not create " + path.string() + ": " + std::strerror(errno)};
  }
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw CommandError{"Could not write " + path.string() + ": " + std::strerror(err)};
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw CommandError{"Could not write " + path.string() + ": " + std::strerror(err)};
  }
  print_line(path.string());
}

}  // namespace ustel
