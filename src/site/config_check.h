// Values of config.yml that the tool reads but cannot use as meant: a key
// left empty or given the wrong kind of value where the site turns it on.
// The build reads them as the fixed rules say (an empty pwa-colour gives a
// null theme colour); `build --strict` reports them.
#pragma once

#include <string>
#include <vector>

#include "site/values.h"

namespace ustel {

// One warning line per problem, "Warning: config.yml: ...", in the order of
// the checks: the switches categories-use and pwa; with categories on,
// categories and its items; with pwa on, pwa-name, pwa-shortname,
// pwa-colour, favicon, and sitename when it names the app; theme.
std::vector<std::string> config_value_warnings(const Value& cfg);

}  // namespace ustel
