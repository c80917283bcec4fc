/*
 * Tests the exchange of a Microsoft access token for a Minecraft one. User authentication yields a
 * token and a user hash, XSTS trades that token for another, and the login call sends the hash and
 * the XSTS token joined in one identity string. The chain tests script an answer for one of these
 * paths, run the chain, and inspect the recorded requests or the error. Errors fall into network
 * failures, which include bad statuses and undecodable answers, and refusals or missing claims.
 */
#include "auth/providers/xbox.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/microsoft_fakes.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {
namespace {

using namespace test_fakes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class XboxChain : public ::testing::Test {
 protected:
  std::expected<MinecraftAuthenticationResponse, MinecraftAuthError> run(
      std::string microsoft_token = "ms-access-1") {
    return xbox_minecraft_token_chain(client, services.endpoints(), std::move(microsoft_token), {});
  }

  // Every test starts with a new set of services, but cases looped over inside one test share it,
  // so scripts and recorded requests build up there.
  FakeMicrosoftServices services;
  utils::http::Client client = *utils::http::Client::build();
};

TEST_F(XboxChain, SendsTheThreeBodiesByteForByteAndReturnsTheMinecraftToken) {
  // A token with characters JSON must escape, sent on unchanged otherwise.
  auto result = run(R"(EwA/ms+"token"\x)");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->access_token, "mc-access-1");
  EXPECT_EQ(result->expires_in, 86400u);

  EXPECT_THAT(services.paths(), ElementsAre(kUserAuthPath, kXstsPath, kLoginPath));
  auto user = services.requests_to(kUserAuthPath).at(0);
  // The ticket is the Microsoft token itself, with no prefix; only its quotes and backslash are
  // escaped. The comparison is textual, so field order and the absence of spaces count as well.
  EXPECT_EQ(user.body,
            R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com",)"
            R"("RpsTicket":"EwA/ms+\"token\"\\x"},"RelyingParty":"http://auth.xboxlive.com",)"
            R"("TokenType":"JWT"})");
  EXPECT_EQ(user.header("Content-Type"), "application/json");

  auto xsts = services.requests_to(kXstsPath).at(0);
  // UserTokens holds the token returned by the first step, which ties the second request to it.
  EXPECT_EQ(xsts.body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token"]},)"
                       R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");

  auto login = services.requests_to(kLoginPath).at(0);
  // After `x=` come the user hash, a semicolon and the XSTS token.
  EXPECT_EQ(login.body, R"({"identityToken":"XBL3.0 x=2535405290;xsts-token"})");
  EXPECT_EQ(login.header("Content-Type"), "application/json");
}

TEST_F(XboxChain, IdentityTokenKeepsHashAndTokenAsTheyAre) {
  // Nothing is trimmed or encoded, not even a semicolon inside the token, although the semicolon
  // is also the separator.
  EXPECT_EQ(xbox_identity_token(" h a ", "t;k=="), "XBL3.0 x= h a ;t;k==");
  services.script("POST", kUserAuthPath, {xbox_answer("user", "  12 ")});
  // Only the user answer is given the hash `  12 `, and the login body below carries it, so the
  // hash is taken from the first step and not from XSTS.
  services.script("POST", kXstsPath, {xbox_answer("eyJ.xsts/+==")});
  ASSERT_TRUE(run());
  EXPECT_EQ(services.requests_to(kLoginPath).at(0).body,
            R"({"identityToken":"XBL3.0 x=  12 ;eyJ.xsts/+=="})");
}

TEST_F(XboxChain, XstsRefusalsMapTheirXErrCodes) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Two XErr codes have a text of their own; any other code here falls back to missing claims. The
  // right code is not enough by itself: the record must be complete, and the number must be an
  // integer, so 2148916233.0 is not recognised.
  const std::vector<Case> cases = {
      {R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})",
       "Account does not have xbox"},
      {R"({"Identity":"0","XErr":2148916238,"Message":"","Redirect":"https://start.ui.xboxlive.com/AddChildToFamily"})",
       "Minor must be added to microsoft family"},
      {R"({"Identity":"0","XErr":0,"Message":"","Redirect":""})", "missing claims from response"},
      {R"({"Identity":"0","XErr":2148916235,"Message":"","Redirect":""})",
       "missing claims from response"},
      // Not the error record at all: never a network failure.
      {"", "missing claims from response"},
      {"<html>denied</html>", "missing claims from response"},
      {R"({"XErr":2148916233})", "missing claims from response"},
      {R"({"Identity":"0","XErr":2148916233.0,"Message":"","Redirect":""})",
       "missing claims from response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Status 401 on this path is the one whose body is read for a code; 403 and 500 from XSTS are
    // plain network failures.
    services.script("POST", kXstsPath, {json_answer(c.body, 401)});
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_EQ(result.error().source(), nullptr);
  }
  // Checked after the loop, so it covers all the cases: no refusal let the chain go on to the
  // login call.
  EXPECT_EQ(services.requests_to(kLoginPath).size(), 0u);
}

TEST_F(XboxChain, ErrorStatusesAreNetworkFailuresCarryingTheStatus) {
  struct Case {
    std::string_view path;
    int status;
  };
  for (Case c : {Case{kUserAuthPath, 401}, Case{kUserAuthPath, 503}, Case{kXstsPath, 403},
                 Case{kXstsPath, 500}, Case{kLoginPath, 401}, Case{kLoginPath, 429}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.path, c.status));
    // Puts good answers back before one path is broken. After the case with 503 at kUserAuthPath,
    // the next one fails at kXstsPath, which it can reach only if the first step succeeds again.
    services.answer_everything();
    services.script("POST", c.path, {json_answer(R"({"error":"x"})", c.status)});
    auto result = run();
    ASSERT_FALSE(result);
    const auto* network = result.error().get_if<MinecraftAuthError::Network>();
    ASSERT_NE(network, nullptr) << result.error().debug();
    EXPECT_EQ(network->cause.status(), c.status);
    // The failure shows the HTTP client's own text.
    EXPECT_EQ(result.error().message(), network->cause.error().message());
  }
}

TEST_F(XboxChain, AnswersThatDoNotDecodeAreNetworkFailuresWithoutStatus) {
  struct Case {
    std::string name;
    std::string_view path;
    Response answer;
  };
  // A lifetime must be a whole number from 0 to 4294967295, so -1, 1.5 and 4294967296 all fail to
  // decode. A repeated key and text after the closing brace are errors too, not ignored.
  const std::vector<Case> cases = {
      {"claim value not a string", kUserAuthPath,
       json_answer(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":5}]}})")},
      {"no Token", kUserAuthPath, json_answer(R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})")},
      {"Token twice", kUserAuthPath,
       json_answer(R"({"Token":"a","Token":"b","DisplayClaims":{"xui":[{"uhs":"h"}]}})")},
      {"trailing text", kUserAuthPath, json_answer(R"({"Token":"t","DisplayClaims":{}} x)")},
      {"xsts claims malformed", kXstsPath, json_answer(R"({"Token":"t","DisplayClaims":[]})")},
      {"token type not Bearer", kLoginPath,
       json_answer(R"({"username":"u","access_token":"a","token_type":"MAC","expires_in":1})")},
      {"negative lifetime", kLoginPath,
       json_answer(R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":-1})")},
      {"lifetime of 2^32", kLoginPath,
       json_answer(
           R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":4294967296})")},
      {"fractional lifetime", kLoginPath,
       json_answer(
           R"({"username":"u","access_token":"a","token_type":"Bearer","expires_in":1.5})")},
      {"empty body", kLoginPath, json_answer("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.answer_everything();
    services.script("POST", c.path, {c.answer});
    auto result = run();
    ASSERT_FALSE(result);
    const auto* network = result.error().get_if<MinecraftAuthError::Network>();
    ASSERT_NE(network, nullptr) << result.error().debug();
    EXPECT_EQ(network->cause.status(), std::nullopt);
    // The exchange itself went through and only the body was at fault, so there is no HTTP error
    // to hand out.
    EXPECT_EQ(network->cause.http(), nullptr);
    EXPECT_THAT(result.error().debug(), HasSubstr("Network(Decode"));
  }
}

TEST_F(XboxChain, ReadsTheUserHashFromTheFirstXuiClaimOnly) {
  struct Case {
    std::string claims;
    bool found;
  };
  // Only index 0 of `xui` is consulted. In the second case the hash sits at index 1, and the chain
  // reports missing claims instead of searching on.
  for (const Case& c : {
           Case{R"({"xui":[{"uhs":"h1"},{"uhs":"h2"}]})", true},
           Case{R"({"xui":[{"agg":"Adult"},{"uhs":"h2"}]})", false},
           Case{R"({"xui":[]})", false},
           Case{R"({"other":[{"uhs":"h"}]})", false},
           Case{R"({})", false},
       }) {
    SCOPED_TRACE(c.claims);
    // Requests pile up over the cases, so the count is taken first; if it is unchanged afterwards,
    // the chain stopped before XSTS.
    std::size_t xsts_before = services.requests_to(kXstsPath).size();
    // In the format string, doubled braces print as single ones, and the lone pair is where the
    // claims go.
    services.script("POST", kUserAuthPath,
                    {json_answer(fmt::format(R"({{"Token":"t","DisplayClaims":{}}})", c.claims))});
    auto result = run();
    if (c.found) {
      ASSERT_TRUE(result);
      EXPECT_THAT(services.requests_to(kLoginPath).back().body, HasSubstr("x=h1;"));
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<MinecraftAuthError::MissingClaims>());
      EXPECT_EQ(services.requests_to(kXstsPath).size(), xsts_before);
    }
  }
}

TEST_F(XboxChain, TokenTypeReadsTheOneKeyObjectForm) {
  // A token type written as an object with the single key Bearer and a null value reads like the
  // plain string. The lifetime is the largest that fits in 32 unsigned bits, one below the value
  // refused above.
  services.script("POST", kLoginPath,
                  {json_answer(R"({"username":"u","access_token":"a","token_type":{"Bearer":null},)"
                               R"("expires_in":4294967295})")});
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->expires_in, 4294967295u);
}

TEST_F(XboxChain, ConnectionFailureKeepsTheHttpErrorsCause) {
  // Nothing listens on this port, so the very first request fails while connecting.
  utils::Endpoints endpoints = utils::Endpoints::all_at(
      *utils::Url::parse(fmt::format("http://127.0.0.1:{}", test::closed_loopback_port())));
  auto result = xbox_minecraft_token_chain(client, endpoints, "ms", {});
  ASSERT_FALSE(result);
  const auto* network = result.error().get_if<MinecraftAuthError::Network>();
  ASSERT_NE(network, nullptr);
  ASSERT_NE(network->cause.http(), nullptr);
  EXPECT_TRUE(network->cause.http()->is_connect());
  EXPECT_EQ(result.error().message(), network->cause.http()->message());
  // Message and source are those of the HTTP error itself, so a printed chain of causes does not
  // list that error twice.
  EXPECT_EQ(result.error().source(), network->cause.http()->source());
}

TEST(MinecraftAuthenticationResponse, DiagnosticFormHidesTheToken) {
  MinecraftAuthenticationResponse response{.username = "u", .access_token = "mc-secret"};
  // The username stays readable in the debug text while the token's value must not appear in it.
  EXPECT_EQ(response.debug().find("mc-secret"), std::string::npos);
  EXPECT_THAT(response.debug(), HasSubstr(R"(username: "u")"));
}

}  // namespace
}  // namespace tarvin::auth::providers
