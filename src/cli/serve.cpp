#include "cli/commands.h"
#include "cli/registry.h"
#include "serve/session.h"
#include "util/failure.h"

namespace ustel {

namespace {

int _parse_port(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 5 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(text) > 65535)
    throw CommandError{"Invalid port '" + text + "': give a number from 0 to 65535."};
  return std::stoi(text);
}

}  // namespace

void serve(const ServeOptions& options) {
  int port = _parse_port(options.port);
  serve_site(
      {resolve_site_path(options.name, options.path_override), options.host, port, options.strict});
}

}  // namespace ustel
