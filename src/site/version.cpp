// Placeholder until this module is written.
#include "site/version.h"
namespace ustel {
std::optional<std::string> read_site_version(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> find_version_marker(const std::string&) { return std::nullopt; }
std::vector<mpz_class> _parse_ver(const std::string&) { return {}; }
VersionStatus version_status(const std::string& v) { return {"ok", "v" + v}; }
}  // namespace ustel
