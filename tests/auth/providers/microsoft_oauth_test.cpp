/*
 * Tests the OAuth part of the Microsoft sign-in in two layers: first the judging of one HTTP
 * answer by oauth_answer_body, on responses built by hand, then the real request functions against
 * a fake service on this machine. The fixture ties an HTTP client and an OAuth client to the
 * fake's endpoints; a test scripts an answer where it needs a special one, sends the request and
 * reads back what the fake recorded. Failures are compared mostly by their description, so the
 * exact wording is part of what is fixed here. Building the verification link is checked on its
 * own, with no request.
 */
#include "auth/providers/microsoft_oauth.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/providers/microsoft_device_code.hpp"
#include "support/microsoft_fakes.hpp"
#include "utils/net/http.hpp"

namespace tarvin::auth::providers {
namespace {

using namespace test_fakes;
namespace http = utils::http;

// Passing nullopt as the type leaves the Content-Type header out altogether, which the rules treat
// differently from a wrong type: a 200 without the header passes, a 200 with text/html does not.
http::Response answer(std::uint16_t status, std::string body,
                      std::optional<std::string> content_type = "application/json") {
  http::Response response;
  response.head.status = status;
  response.head.url = "https://login.example/oauth20_token.srf";
  if (content_type) response.head.headers.push_back({"Content-Type", *content_type});
  response.body = std::move(body);
  return response;
}

// The description the sign-in and the refresh carry for each way an answer can fail, and the
// bodies that pass.
TEST(OAuthAnswerRules, DescribeEveryFailure) {
  // The exchange has the type oauth_answer_body takes, so a row can hold either an answer of any
  // status or an error that kept an answer from arriving.
  struct Case {
    std::string name;
    std::expected<http::Response, http::HttpError> exchange;
    std::string outcome;  // the description, or "body: <body>" for a success
  };
  // A body that would pass with status 200. The rows for 201 and for text/html use it too, so
  // there only the status or the type can be the cause of the failure.
  const std::string device = R"({"device_code":"d","user_code":"u",)"
                             R"("verification_uri":"https://x.test/","expires_in":900})";
  // The rows fix the order of the checks. For a 200 the type comes first, then emptiness: an empty
  // text/plain answer is reported for its type. For the other statuses the type is ignored and
  // emptiness comes first: an empty 302 of type text/html is an empty error response. A body that
  // is there must then hold exactly one textual error code, which is why the valid device body
  // under status 201 ends as a parse failure.
  const std::vector<Case> cases = {
      {"error code only", answer(400, R"({"error":"invalid_client"})"),
       "Server returned error response: invalid_client"},
      {"error with description",
       answer(400, R"({"error":"invalid_grant","error_description":"The token was revoked."})"),
       "Server returned error response: invalid_grant: The token was revoked."},
      {"error with description and uri",
       answer(
           401,
           R"({"error":"access_denied","error_description":"no","error_uri":"https://help.test/e"})"),
       "Server returned error response: access_denied: no (see https://help.test/e)"},
      {"error with uri only", answer(400, R"({"error":"x","error_uri":"u"})"),
       "Server returned error response: x (see u)"},
      {"error answer read whatever its type",
       answer(500, R"({"error":"server_error"})", "text/html"),
       "Server returned error response: server_error"},
      {"error answer without a type", answer(400, R"({"error":"e"})", std::nullopt),
       "Server returned error response: e"},
      {"error status with empty body", answer(400, ""),
       "Other error: server returned empty error response"},
      {"error status with HTML", answer(503, "<html>down</html>", "text/html"),
       "Failed to parse server response"},
      {"error answer without its code", answer(400, R"({"error_description":"d"})"),
       "Failed to parse server response"},
      {"error code not a text", answer(400, R"({"error":7})"), "Failed to parse server response"},
      {"error code twice", answer(400, R"({"error":"a","error":"b"})"),
       "Failed to parse server response"},
      {"success status other than 200", answer(201, device), "Failed to parse server response"},
      {"redirect not followed", answer(302, "", "text/html"),
       "Other error: server returned empty error response"},
      {"success of another type", answer(200, device, "text/html; charset=utf-8"),
       "Other error: unexpected response Content-Type: \"text/html; charset=utf-8\", should be "
       "`application/json`"},
      {"type checked before the body", answer(200, "", "text/plain"),
       "Other error: unexpected response Content-Type: \"text/plain\", should be "
       "`application/json`"},
      {"success with empty body", answer(200, ""),
       "Other error: server returned empty response body"},
      {"success type in any case", answer(200, device, "Application/JSON; charset=utf-8"),
       "body: " + device},
      {"success without a type", answer(200, device, std::nullopt), "body: " + device},
      {"no answer at all",
       std::unexpected(http::HttpError::transport("https://login.example/", 7, "Connection refused",
                                                  ECONNREFUSED,
                                                  http::HttpError::Phase::Connecting)),
       "Request failed"},
      {"no answer in time",
       std::unexpected(
           http::HttpError::response_timeout("https://login.example/", std::chrono::seconds(30))),
       "Request failed"},
      {"request refused before sending",
       std::unexpected(http::HttpError::invalid_request(
           "https://login.example/", "the value of header `X` holds a control character")),
       "Other error: failed to prepare request: invalid request for url (https://login.example/): "
       "the value of header `X` holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = oauth_answer_body(c.exchange);
    // Both results become one string so that a single comparison covers them. The "body: " prefix
    // keeps a body that was let through from being mistaken for a failure description.
    std::string outcome = body ? "body: " + *body : body.error().description();
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The member extra is unknown and not even a text, yet it must not spoil the answer. The slow_down
// code has to survive as data, not only as part of a message.
TEST(OAuthAnswerRules, ErrorAnswerKeepsItsMembers) {
  auto body = oauth_answer_body(
      answer(400, R"({"error":"slow_down","error_description":"wait","extra":[1]})"));
  // Stops the test if a body came back, since error() may only be read when the expected holds no
  // value.
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, OAuthFailure::Kind::ServerResponse);
  EXPECT_EQ(body.error().answer,
            (OAuthErrorAnswer{.error = "slow_down", .error_description = "wait"}));
}

// Default endpoints are used, but only URLs are built and nothing is sent. The authorization and
// device authorization addresses are the same; only the token address differs.
TEST(OAuthClient, BuildsTheThreeEndpointsAtTheLoginHost) {
  utils::Endpoints endpoints;
  auto client = microsoft_oauth_client(endpoints, {});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->authorization_url.href(), "https://login.live.com/oauth20_connect.srf");
  EXPECT_EQ(client->device_authorization_url.href(), "https://login.live.com/oauth20_connect.srf");
  EXPECT_EQ(client->token_url.href(), "https://login.live.com/oauth20_token.srf");
  EXPECT_EQ(client->client_id, kMicrosoftClientIdDefault);
  // The line above compares the id with the constant itself and would still pass if the constant
  // were edited. The lengths catch a character lost or added in either constant.
  EXPECT_EQ(client->client_id.size(), 16u);
  EXPECT_EQ(kXboxUserAuthScope.size(), 40u);

  auto configured = microsoft_oauth_client(endpoints, {.client_id = "0000000012345678"});
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->client_id, "0000000012345678");
}

// GoogleTest builds a new fixture for each test, so the request log starts empty and the counts
// below cover one test only. Members are initialised in the order they are declared: services has
// to stay above oauth, which asks it for its endpoints.
class OAuthRequests : public ::testing::Test {
 protected:
  FakeMicrosoftServices services;
  http::Client http = *oauth_http_client();
  MicrosoftOAuthClient oauth = *microsoft_oauth_client(services.endpoints(), {});
};

// The device code and refresh token are picked for their awkward characters. In "dc+/= x" the plus
// becomes %2B and the space becomes a plus, giving dc%2B%2F%3D+x; in the refresh token the dot,
// underscore, hyphen and star stay as they are and only the exclamation mark turns into %21.
TEST_F(OAuthRequests, SendFormBodiesWithTheOAuthHeaders) {
  ASSERT_TRUE(request_device_authorization(http, oauth, {}));
  ASSERT_TRUE(request_device_token(http, oauth, "dc+/= x", {}));
  ASSERT_TRUE(request_refreshed_token(http, oauth, "M.R3_BAY.-C*x!", {}));

  auto devices = services.requests_to(kDevicePath);
  // Both grants go to the same path, so the entries are told apart by sending order: the device
  // code poll is at 0 and the refresh at 1.
  auto tokens = services.requests_to(kTokenPath);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_EQ(tokens.size(), 2u);
  // Bodies are compared as whole text, which fixes the order of the fields as well as their
  // encoding. The scope goes with the device authorization and the refresh, but not with the
  // device code poll.
  EXPECT_EQ(devices[0].body,
            "scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL&client_id=00000000441cc96b"
            "&response_type=device_code");
  EXPECT_EQ(tokens[0].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
            "&device_code=dc%2B%2F%3D+x&client_id=00000000441cc96b");
  EXPECT_EQ(tokens[1].body,
            "grant_type=refresh_token&refresh_token=M.R3_BAY.-C*x%21"
            "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL&client_id=00000000441cc96b");
  for (const auto& request : {devices[0], tokens[0], tokens[1]}) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The client names itself through client_id in the body, so no Authorization value is
    // expected.
    EXPECT_EQ(request.header("Authorization"), "");
  }
}

TEST_F(OAuthRequests, ReadTheDeviceAuthorizationAnswer) {
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;  // "<code> <uri> every <interval>" or the failure's description
  };
  const std::vector<Case> cases = {
      {"interval given",
       R"({"device_code":"d","user_code":"C","verification_uri":"https://m.test/link","expires_in":900,"interval":3})",
       "C https://m.test/link every 3"},
      {"no interval",
       R"({"device_code":"d","user_code":"C","verification_uri":"https://m.test/link","expires_in":900})",
       "C https://m.test/link every 5"},
      {"verification_url spelling",
       R"({"device_code":"d","user_code":"C","verification_url":"https://m.test/l","expires_in":1,"verification_uri_complete":"https://m.test/l?c=C"})",
       "C https://m.test/l every 5"},
      {"both spellings",
       R"({"device_code":"d","user_code":"C","verification_uri":"https://a.test/","verification_url":"https://b.test/","expires_in":1})",
       "Failed to parse server response"},
      {"not an absolute URL",
       R"({"device_code":"d","user_code":"C","verification_uri":"www.microsoft.com/link","expires_in":900})",
       "Failed to parse server response"},
      {"no expiry", R"({"device_code":"d","user_code":"C","verification_uri":"https://m.test/"})",
       "Failed to parse server response"},
      {"negative interval",
       R"({"device_code":"d","user_code":"C","verification_uri":"https://m.test/","expires_in":9,"interval":-5})",
       "Failed to parse server response"},
      {"no user code", R"({"device_code":"d","verification_uri":"https://m.test/","expires_in":9})",
       "Failed to parse server response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted inside the loop, directly before the request, so that each row gets its own answer.
    services.script("POST", kDevicePath, {json_answer(c.body)});
    auto device = request_device_authorization(http, oauth, {});
    std::string outcome = device ? fmt::format("{} {} every {}", device->user_code,
                                               device->verification_uri, device->interval)
                                 : device.error().description();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(OAuthRequests, RedirectsAreAnswersNotFollowed) {
  // Location points at another path of the same fake server, so a client that followed the
  // redirect would leave a request there. The count of zero at the end is the proof; the empty
  // body explains the description.
  services.script("POST", kTokenPath,
                  {Response{.status = 302,
                            .body = "",
                            .content_type = "text/html",
                            .headers = {{"Location", services.server.url(kDevicePath)}}}});
  auto token = request_refreshed_token(http, oauth, "r", {});
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().description(), "Other error: server returned empty error response");
  EXPECT_EQ(services.requests_to(kDevicePath).size(), 0u);
}

TEST(OAuthRequestsOffline, NoAnswerIsARequestFailure) {
  // Nothing listens on the port, so the connection itself fails. all_at puts the endpoints at this
  // one base, which keeps the test off the real hosts.
  utils::Endpoints endpoints = utils::Endpoints::all_at(
      *utils::Url::parse(fmt::format("http://127.0.0.1:{}", test::closed_loopback_port())));
  auto http = *oauth_http_client();
  auto oauth = *microsoft_oauth_client(endpoints, {});
  auto device = request_device_authorization(http, oauth, {});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, OAuthFailure::Kind::Request);
  EXPECT_EQ(device.error().description(), "Request failed");
}

TEST(VerificationUrl, AddsTheCodeAsOtc) {
  struct Case {
    std::string uri;
    std::string code;
    std::string url;
  };
  // The separator depends on what the address already has: a question mark without a query, an
  // ampersand after a filled one, and nothing more after a bare trailing question mark. A fragment
  // stays last, so link#top becomes link?otc=AB#top. The code is form-encoded: a space turns into
  // a plus, a real plus into %2B, and é into its two UTF-8 bytes, %C3%A9.
  const std::vector<Case> cases = {
      {"https://www.microsoft.com/link", "HXKQ7F2M", "https://www.microsoft.com/link?otc=HXKQ7F2M"},
      {"https://m.test/link?lang=en", "AB", "https://m.test/link?lang=en&otc=AB"},
      {"https://m.test/link?", "AB", "https://m.test/link?otc=AB"},
      {"https://m.test/link#top", "AB", "https://m.test/link?otc=AB#top"},
      {"https://m.test/link?a=1#top", "AB", "https://m.test/link?a=1&otc=AB#top"},
      {"https://m.test/link", "A B+C&D=é", "https://m.test/link?otc=A+B%2BC%26D%3D%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto url = verification_url_with_code(c.uri, c.code);
    // An ASSERT returns from the test function, so a failure here also skips the remaining rows,
    // while a mismatch in the line below lets them run.
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, c.url);
  }
  auto broken = verification_url_with_code("not a url", "AB");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<MicrosoftAuthError::VerificationUrl>());
  // Only the start of the message is fixed; the reason that follows it may be worded freely.
  EXPECT_THAT(broken.error().message(),
              ::testing::StartsWith("failed to build verification URL: "));
}

}  // namespace
}  // namespace tarvin::auth::providers
