/*
 * Checks how secrets are replaced in text, first on whole strings and then on a stream fed in
 * pieces, and how the list of secrets is gathered from stored accounts. The whole-string function
 * is the reference for the stream: both must give the same output wherever the pieces are cut. The
 * stream holds back an unfinished line, so a caller has to end with finish() to get the rest.
 */
#include "backend/secrets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvin::backend {
namespace {

TEST(MaskSecrets, MasksEveryOccurrenceOfEverySecret) {
  struct Case {
    std::string_view text;
    std::vector<std::string> secrets;
    std::string_view masked;
  };
  // Each hit becomes eight asterisks whatever its length, so the output does not tell how long a
  // secret is. "aaaa" with "aa" has two hits side by side and gives sixteen. The earliest start
  // wins: in "xabcx", "abc" begins before "bc" and is taken, and the order of the list plays no
  // part.
  const Case cases[] = {
      {"--accessToken tok x=tok", {"tok"}, "--accessToken ******** x=********"},
      {"nothing here", {"tok"}, "nothing here"},
      {"any text", {""}, "any text"},  // an empty token masks nothing
      {"aaaa", {"aa"}, "****************"},
      {"a=one b=two", {"one", "two"}, "a=******** b=********"},
      // The longest of the secrets that begin at one place goes whole.
      {"key=abcdef", {"abc", "abcdef"}, "key=********"},
      {"key=abcdef", {"abcdef", "abc"}, "key=********"},
      {"xabcx", {"bc", "abc"}, "x********x"},
      {"", {"tok"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_secrets(c.text, c.secrets), c.masked) << c.text;
  }
}

// Whatever the pieces, the stream writes what masking the whole text at once writes.
TEST(SecretMaskingStream, ASecretSplitBetweenPiecesIsMaskedAllTheSame) {
  const std::vector<std::string> secrets{"eyJtoken.part", "refresh-42"};
  const std::string text =
      "arg:--accessToken\narg:eyJtoken.part\nline refresh-42 and eyJtoken.part again\r\nend";
  const std::string whole = mask_secrets(text, secrets);
  // Sizes run from single bytes to the whole text, so cuts fall inside both secrets and between
  // the \r and \n.
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    SecretMaskingStream stream(secrets);
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      out += stream.feed(std::string_view(text).substr(at, piece));
    }
    // The text ends without a line break, so its last part may still be held back until this call.
    out += stream.finish();
    EXPECT_EQ(out, whole) << "pieces of " << piece;
  }
}

TEST(SecretMaskingStream, FinishedLinesGoOutAtOnceAndLongLinesInBoundedParts) {
  SecretMaskingStream stream({"secret"});
  // "sec" stays inside because the rest of the secret may follow; the next feed completes it and
  // the line goes out masked.
  EXPECT_EQ(stream.feed("first secret\nsec"), "first ********\n");
  EXPECT_EQ(stream.feed("ret\n"), "********\n");
  EXPECT_EQ(stream.feed("unfinished"), "");
  EXPECT_EQ(stream.finish(), "unfinished");

  // A line without an end is not held back without bound.
  SecretMaskingStream flood({"secret"});
  // One line of 1,048,576 bytes comes in, and more than 917,504 must come out at once, so less
  // than 131,072 bytes may be held back.
  std::string out = flood.feed(std::string(1 << 20, 'x'));
  EXPECT_GT(out.size(), (1U << 20) - (1U << 17));
  out += flood.finish();
  EXPECT_EQ(out.size(), 1U << 20);

  SecretMaskingStream none({});
  // Without secrets there is nothing to wait for, so even an unfinished line passes straight
  // through.
  EXPECT_EQ(none.feed("no line end"), "no line end");
}

TEST(KnownSecrets, TokensAndClientSecretsButNotAnOfflineName) {
  const utils::Uuid microsoft = utils::Uuid::new_v4();
  const utils::Uuid ely_by = utils::Uuid::new_v4();
  const utils::Uuid offline = utils::Uuid::new_v4();
  const utils::Uuid gone = utils::Uuid::new_v4();
  auth::AuthStorage storage;
  storage.data.providers = {
      {microsoft, utils::MicrosoftProviderConfig{}},
      {ely_by, utils::ElyByProviderConfig{.client_id = "id", .client_secret = "client-secret"}},
      {offline, utils::OfflineProviderConfig{}},
  };
  storage.data.accounts = {
      {.provider_id = microsoft,
       .access_token = "ms-access",
       .refresh_token = "ms-refresh",
       .user_info = {.uuid = {}, .username = "Alex"}},
      {.provider_id = ely_by,
       .access_token = "ely-access",
       .refresh_token = std::nullopt,
       .user_info = {.uuid = {}, .username = "Eli"}},
      {.provider_id = offline,
       .access_token = "Steve",
       .refresh_token = std::nullopt,
       .user_info = {.uuid = {}, .username = "Steve"}},
      // A provider the file does not hold: its tokens count as secret.
      {.provider_id = gone,
       .access_token = "orphan-access",
       .refresh_token = "",
       .user_info = {.uuid = {}, .username = "Orphan"}},
  };
  // The result is in alphabetical order, not in the order of the accounts. "Steve" is missing
  // because an offline account's token is just its name, the empty refresh token is skipped, and
  // the client id "id" does not count as a secret.
  EXPECT_EQ(known_secrets(storage),
            (std::vector<std::string>{"client-secret", "ely-access", "ms-access", "ms-refresh",
                                      "orphan-access"}));
}

}  // namespace
}  // namespace tarvin::backend
