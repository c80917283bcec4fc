#include "utils/net/endpoints.hpp"

#include <gtest/gtest.h>

namespace tarvin::utils {
namespace {

// The default backend lies below whichever home server the record names, so tests that point
// every host at a loopback server also get a loopback catalog.
TEST(Endpoints, DefaultCatalogFollowsTheHomeServer) {
  EXPECT_EQ(Endpoints{}.default_catalog_url().href(),
            "https://tarvin.example/data/instance_manifest.json");

  const Url base = *Url::parse("http://127.0.0.1:8123");
  const Endpoints local = Endpoints::all_at(base);
  EXPECT_EQ(local.home_server, base);
  EXPECT_EQ(local.log_paste, base);
  EXPECT_EQ(local.authlib_injector, base);
  EXPECT_EQ(local.default_catalog_url().href(),
            "http://127.0.0.1:8123/data/instance_manifest.json");
}

}  // namespace
}  // namespace tarvin::utils
