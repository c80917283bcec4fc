#include "utils/net/endpoints.hpp"

namespace tarvin::utils {

Url Endpoints::default_url(std::string_view text) { return *Url::parse(text); }

// An absolute path always resolves against a host URL.
Url Endpoints::default_catalog_url() const { return *home_server.join(kDefaultCatalogPath); }

Endpoints Endpoints::all_at(const Url& base) {
  Endpoints endpoints;
  endpoints.zulu_api = base;
  endpoints.elyby_account = base;
  endpoints.microsoft_login = base;
  endpoints.xbox_user_auth = base;
  endpoints.xbox_xsts = base;
  endpoints.minecraft_services = base;
  endpoints.forge_files = base;
  endpoints.forge_maven = base;
  endpoints.neoforge_maven = base;
  endpoints.version_manifest = base;
  endpoints.fabric_meta = base;
  endpoints.log_paste = base;
  endpoints.home_server = base;
  endpoints.authlib_injector = base;
  return endpoints;
}

}  // namespace tarvin::utils
