// Build-time stager of the browser libraries: `stage_web_deps NODE_MODULES
// OUT_DIR` copies each file of the offline fetch's list (CDN_DEPS) from the
// npm packages installed in NODE_MODULES into OUT_DIR, under the file name
// fetch-deps gives its local copy. Every file must be the package version the
// list's URL pins and have the SHA-384 digest the list records, so what the
// tests load, and what is shipped for offline use, is byte for byte what the
// CDN serves. Any difference fails with the file's name; nothing is staged
// then. OUT_DIR ends up holding exactly the listed files.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "remote/cdn_deps.h"
#include "util/atomic_file.h"
#include "util/text_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NPM_CDN_PREFIX = "https://cdn.jsdelivr.net/npm/";

// The npm package, its version and the file inside it that a jsDelivr npm URL
// names: PREFIX PACKAGE@VERSION/PATH, PACKAGE possibly scoped (@scope/name).
struct PackageFile {
  std::string package;
  std::string version;
  std::string path;
};

std::optional<PackageFile> _package_file(const std::string& url) {
  if (url.rfind(NPM_CDN_PREFIX, 0) != 0) return std::nullopt;
  std::string rest = url.substr(NPM_CDN_PREFIX.size());
  size_t name_end = rest.find('/');
  if (!rest.empty() && rest[0] == '@' && name_end != std::string::npos)
    name_end = rest.find('/', name_end + 1);
  if (name_end == std::string::npos) return std::nullopt;
  std::string spec = rest.substr(0, name_end);
  size_t at = spec.rfind('@');
  if (at == 0 || at == std::string::npos) return std::nullopt;
  PackageFile file{spec.substr(0, at), spec.substr(at + 1), rest.substr(name_end + 1)};
  if (file.version.empty() || file.path.empty()) return std::nullopt;
  return file;
}

std::string _installed_version(const fs::path& package_dir) {
  std::optional<std::string> text = ustel::read_file_bytes(package_dir / "package.json");
  if (!text) return "";
  nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    return "";
  return manifest["version"].get<std::string>();
}

struct Staged {
  std::string name;
  std::string bytes;
};

// The checked bytes of one listed file, or a message naming what is wrong.
std::variant<Staged, std::string> _checked(const ustel::CdnDep& dep, const fs::path& modules) {
  std::string name = fs::path(dep.rel_dest).filename().string();
  std::optional<PackageFile> file = _package_file(dep.cdn_url);
  if (!file) return name + ": " + dep.cdn_url + " names no file of an npm package";
  fs::path package_dir = modules / file->package;
  std::string installed = _installed_version(package_dir);
  if (installed != file->version)
    return name + ": " + file->package + " " + file->version + " is pinned, but " +
           (installed.empty() ? std::string("it is not installed") : installed + " is installed") +
           " in " + modules.string() + " (web-deps/package-lock.json must pin the same version)";
  std::optional<std::string> bytes = ustel::read_file_bytes(package_dir / file->path);
  if (!bytes) return name + ": cannot read " + (package_dir / file->path).string();
  std::string digest = ustel::sri_sha384(*bytes);
  if (digest != dep.integrity)
    return name + ": SHA-384 " + digest + " of " + (package_dir / file->path).string() +
           " differs from the recorded " + dep.integrity;
  return Staged{name, std::move(*bytes)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: stage_web_deps NODE_MODULES OUT_DIR\n";
    return 2;
  }
  fs::path modules = argv[1];
  fs::path out = argv[2];
  std::vector<Staged> staged;
  bool failed = false;
  for (const ustel::CdnDep& dep : ustel::CDN_DEPS) {
    auto result = _checked(dep, modules);
    if (auto* why = std::get_if<std::string>(&result)) {
      std::cerr << "stage_web_deps: " << *why << "\n";
      failed = true;
    } else {
      staged.push_back(std::move(std::get<Staged>(result)));
    }
  }
  if (failed) return 1;
  try {
    fs::create_directories(out);
    std::set<std::string> names;
    for (const Staged& file : staged) {
      ustel::write_file_atomic(out / file.name, file.bytes);
      names.insert(file.name);
    }
    // A file dropped from the list must not stay behind and be shipped.
    for (const auto& entry : fs::directory_iterator(out))
      if (!names.count(entry.path().filename().string())) fs::remove_all(entry.path());
  } catch (const std::exception& e) {
    std::cerr << "stage_web_deps: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
