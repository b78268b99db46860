// Command handlers, one per command.
#pragma once

#include <optional>
#include <string>

#include "remote/https.h"

namespace ustel {

void build(const std::string& name, const std::string& path_override);
void register_site(const std::string& name, const std::optional<std::string>& path,
                   const RemoteSettings& settings);
void delete_site(const std::string& name);
void view(const std::string& name);
void fetch_deps(const std::string& name, const std::string& path_override,
                const RemoteSettings& settings);

}  // namespace ustel
