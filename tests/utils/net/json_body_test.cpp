/*
 * Serves four fixed answers from a fake HTTP server and asks for each through get_json as a list
 * of strings. The results fall into three groups: a decoded value, a Decode error that carries a
 * cause, and an error that carries the server's status. The paths are registered before the client
 * asks for them.
 */
#include "utils/net/json_body.hpp"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "utils/error.hpp"
#include "utils/error_chain.hpp"

namespace tarvin::utils::http {
namespace {

using ::testing::StartsWith;

// A body that does not read as the record is a failure of the request, with the reader's refusal
// as its cause; error statuses and success keep their usual form.
TEST(JsonBody, DecodeFailuresAreRequestFailures) {
  test::FakeHttpServer server;
  server.serve("/list", {.body = R"(["a", "b"])"});
  server.serve("/not-a-list", {.body = R"({"a": 1})"});
  // The array is complete and valid by itself, so only the text after it can cause the refusal; a
  // reader that stopped at the closing bracket would accept this body.
  server.serve("/trailing", {.body = R"(["a"] x)"});
  server.serve("/gone", {.status = 410});
  const Client client = *Client::build();

  auto list = get_json<std::vector<std::string>>(client, server.url("/list"));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));

  for (std::string_view path : {"/not-a-list", "/trailing"}) {
    SCOPED_TRACE(path);
    auto refused = get_json<std::vector<std::string>>(client, server.url(path));
    ASSERT_FALSE(refused);
    const HttpError& error = refused.error();
    EXPECT_EQ(error.kind(), HttpError::Kind::Decode);
    // The server did answer, yet a Decode error carries no status, unlike the 410 below.
    EXPECT_EQ(error.status(), std::nullopt);
    EXPECT_FALSE(error.is_timeout());
    EXPECT_EQ(error.message(), "error decoding response body for url (" + server.url(path) + ")");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_NE(find_cause<json::Error>(error), nullptr);
    EXPECT_EQ(error_with_causes(error), error.message() + ": " + error.source()->message());
    EXPECT_THAT(error.debug(), StartsWith("HttpError { kind: Decode, url: "));
  }

  auto gone = get_json<std::vector<std::string>>(client, server.url("/gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status(), 410);
}

}  // namespace
}  // namespace tarvin::utils::http
