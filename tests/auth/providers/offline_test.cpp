/*
 * Exercises a sign-in that works from a nickname alone, which serves as access token, as username
 * and as the input of the UUID. One test hands nicknames straight to the profile lookup; the other
 * goes through the factory and a callbacks object, from which authenticate takes the nickname.
 */
#include "auth/providers/offline.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "auth/sign_in_callbacks.hpp"

namespace tarvin::auth::providers {
namespace {

// Computed independently: python3 -c "import uuid; print(uuid.uuid3(uuid.NAMESPACE_DNS, name))".
TEST(OfflineProvider, DerivesTheVersion3UuidOfTheNicknameAsGiven) {
  struct Case {
    std::string nickname;
    std::string uuid;
  };
  // Letter case and surrounding spaces count: "Player" and "player" give different UUIDs, so
  // trimming or folding a nickname would change the player's identity.
  const Case cases[] = {
      {"Player", "39cda99e-2e3e-37ac-a3c8-32171388b3e5"},
      {"player", "beaf3cae-2489-3c76-bb55-127b704822c5"},
      {"", "c87ee674-4ddc-3efe-a74e-dfe25da5d7b3"},
      {"Игрок", "bdcebb3b-ff75-3129-9fd7-62f360b441fc"},
      {" Player ", "d29cff90-c712-379f-a641-7c5a596453bd"},
  };
  OfflineAuthProvider provider;
  auto client = *utils::http::Client::build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nickname);
    auto info = provider.fetch_user_info(client, c.nickname, {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uuid.to_string(), c.uuid);
    EXPECT_EQ(info->username, c.nickname);
    EXPECT_EQ(info->uuid.version(), 3u);
  }
}

TEST(OfflineProvider, SignsInWithTheNicknameAndNeverRenews) {
  auto callbacks = std::make_shared<AddAccountAuthCallbacks>(bridge::EventSender());
  callbacks->set_offline_nickname("  Steve ");
  auto client = *utils::http::Client::build();
  std::unique_ptr<AuthProvider> provider =
      make_auth_provider(AuthProviderConfig(instance::OfflineProviderConfig{}), utils::Endpoints{});

  auto tokens = provider->authenticate(client, callbacks, {});
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (AuthTokens{.access_token = "  Steve ", .refresh_token = std::nullopt}));
  // The provider has to give up its shared reference before authenticate returns; a count of 2
  // would mean it kept the callbacks.
  EXPECT_EQ(callbacks.use_count(), 1);

  auto renewed = provider->refresh(client, "anything", {});
  ASSERT_TRUE(renewed);
  // A success that holds no tokens says there is nothing to renew, which callers can tell apart
  // from an error.
  EXPECT_EQ(*renewed, std::nullopt);
  EXPECT_EQ(provider->authlib_injector_url(), std::nullopt);
  EXPECT_EQ(provider_authlib_url(AuthProviderConfig(instance::OfflineProviderConfig{}),
                                 utils::Endpoints{}),
            std::nullopt);
}

}  // namespace
}  // namespace tarvin::auth::providers
