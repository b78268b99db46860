/*
 * Fills RemoteSettings by position, so the values must keep the struct's field order; connect_to
 * stays empty.
 */
#include "build_settings.h"
#include "remote/https.h"

namespace ustel {

RemoteSettings remote_settings_from_build() {
  return {build_settings::API_HOST, build_settings::RAW_HOST, build_settings::REPO_OWNER,
          build_settings::REPO_NAME, build_settings::CA_FILE, {}};
}

}  // namespace ustel
