/*
 * Checks the record of service URLs in two ways: how the default catalog address is derived from
 * the home server, and how the record travels through JSON. The JSON tests write a record and read
 * it back, fill left-out members from a default-constructed Endpoints, and require malformed input
 * to fail with a telling message. Whole records are compared with ==, so a change in any compared
 * member shows up.
 */
#include "utils/net/endpoints.hpp"

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tarvin::utils {
namespace {

// The default backend lies below whichever home server the record names, so tests that point
// every host at a loopback server also get a loopback catalog.
TEST(Endpoints, DefaultCatalogFollowsTheHomeServer) {
  EXPECT_EQ(Endpoints{}.default_catalog_url().href(),
            "https://tarvin.example/data/instance_manifest.json");

  // Parse results are dereferenced unchecked in these tests, so the literals have to be valid
  // absolute URLs.
  const Url base = *Url::parse("http://127.0.0.1:8123");
  const Endpoints local = Endpoints::all_at(base);
  EXPECT_EQ(local.home_server, base);
  EXPECT_EQ(local.log_paste, base);
  EXPECT_EQ(local.authlib_injector, base);
  EXPECT_EQ(local.default_catalog_url().href(),
            "http://127.0.0.1:8123/data/instance_manifest.json");
}

// Every member is written under its own key and read back unchanged.
TEST(EndpointsJson, WrittenRecordReadsBackWithEveryKey) {
  // Two members are moved off their defaults, so a reader that ignored its input and returned
  // defaults would fail the final comparison.
  Endpoints endpoints;
  endpoints.log_paste = *Url::parse("http://127.0.0.1:9000/paste");
  endpoints.home_server = *Url::parse("http://127.0.0.1:9001");
  const std::string text = json::write(endpoints);
  for (std::string_view key :
       {"zulu_api", "elyby_account", "microsoft_login", "xbox_user_auth", "xbox_xsts",
        "minecraft_services", "forge_files", "forge_maven", "neoforge_maven", "version_manifest",
        "fabric_meta", "log_paste", "home_server", "authlib_injector"}) {
    // The quotes and the colon tie the match to a key, so the same word inside a URL does not
    // count. It also requires that no space stands before the colon.
    EXPECT_NE(text.find("\"" + std::string(key) + "\":"), std::string::npos) << key;
  }
  EXPECT_NE(text.find(R"("log_paste":"http://127.0.0.1:9000/paste")"), std::string::npos);
  auto read = json::read<Endpoints>(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, endpoints);
}

TEST(EndpointsJson, LeftOutMembersKeepTheirPublicDefaults) {
  auto read = json::read<Endpoints>(R"({"fabric_meta": "http://127.0.0.1:7/meta"})");
  ASSERT_TRUE(read) << read.error().message();
  Endpoints expected;
  expected.fabric_meta = *Url::parse("http://127.0.0.1:7/meta");
  EXPECT_EQ(*read, expected);
  // An empty object is valid input and equals the default record.
  EXPECT_EQ(json::read<Endpoints>("{}"), Endpoints{});
}

// A typo must not leave a host at its public default unnoticed.
TEST(EndpointsJson, RefusesWhatIsNotARecordOfAbsoluteUrls) {
  // Pairs of input and a fragment of the expected message: unknown key, repeated key, relative
  // URL, wrong value type, wrong top-level type, and text after the closing brace.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"home_servr": "http://127.0.0.1:1"})", "unknown field `home_servr` at line 1"},
      {R"({"log_paste": "http://a", "log_paste": "http://b"})",
       "duplicate field `log_paste` at line 1"},
      {R"({"log_paste": "/1/log"})", "\"/1/log\" at line 1"},
      {R"({"log_paste": 5})", "invalid type: integer `5`, expected a string representing an URL"},
      {R"(["http://a"])", "invalid type: sequence, expected struct Endpoints"},
      {R"({"log_paste": "http://a"} x)", "trailing characters"},
  };
  for (auto [text, expected] : cases) {
    auto read = json::read<Endpoints>(text);
    // Has to stop the test on a successful read, because the next check calls error().
    ASSERT_FALSE(read) << text;
    // Searches for a fragment rather than the full text, so a message may say more, such as a
    // column after the line.
    EXPECT_NE(read.error().message().find(expected), std::string::npos)
        << text << " -> " << read.error().message();
  }
}

}  // namespace
}  // namespace tarvin::utils
