/*
 * Checks how launcher accounts are kept on disk: the bytes written, the texts the reader takes or
 * refuses, and what memory and disk hold after a failed save. Most tests run over a temporary data
 * folder: they load an AuthStorage, change it through upsert_account or remove_account, which also
 * save it, and compare the file with text built here by hand. That keeps the expected bytes
 * independent of the serializer. An AuthStorage carries both its path and its data, so a change is
 * saved to the path held in the same object. The last test needs no disk and pins the ids derived
 * for offline accounts.
 */
#include "auth/storage.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::auth {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Serves as a provider id in some tests and as a player id in others. This is the hyphenated
// lower-case form in which ids are expected in the file.
constexpr std::string_view kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Dereferences the parse result unchecked, so the text must be a valid UUID.
utils::Uuid uuid(std::string_view text) { return *utils::Uuid::parse(text); }

// The secret contains a quote, so the expected file text has to show it escaped. Passing another
// launcher name gives a configuration that differs in that one field, which is enough to count as
// a different provider.
AuthProviderConfig elyby(std::string launcher_name = "Tarvin Launcher") {
  return instance::ElyByProviderConfig{.client_id = "launcher-client",
                                       .client_secret = "s3cr\"et",
                                       .launcher_name = std::move(launcher_name)};
}

AuthProviderConfig telegram() {
  return instance::TGProviderConfig{.auth_base_url = "https://auth.example/tg/"};
}

// Leaves the refresh token out, which matches the fixed null that account_text writes.
AuthResultData signed_in(std::string token, std::string_view player, std::string username) {
  return AuthResultData{
      .access_token = std::move(token),
      .refresh_token = std::nullopt,
      .user_info = UserInfo{.uuid = uuid(player), .username = std::move(username)}};
}

// The mask keeps the nine read, write and execute bits and drops set-uid, set-gid and sticky, so
// the result can be compared with plain owner permissions.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Directory iteration has no defined order, so the names are sorted to let a test compare the
// whole list. Comparing all names also reveals any stray file a save left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file as it must read: providers by ascending id, then the accounts in order.
std::string file_text(const std::map<std::string, std::string>& providers,
                      const std::vector<std::string>& accounts) {
  // The map iterates its string keys in ascending order, which gives the provider order the file
  // must have, whatever order a test lists them in.
  std::vector<std::string> members;
  for (const auto& [id, config] : providers)
    members.push_back(fmt::format(R"("{}":{})", id, config));
  // Doubled braces are literal ones in fmt. With no providers and no accounts this yields
  // {"providers":{},"accounts":[]}.
  return fmt::format(R"({{"providers":{{{}}},"accounts":[{}]}})", fmt::join(members, ","),
                     fmt::join(accounts, ","));
}

std::string account_text(const utils::Uuid& provider, std::string_view token,
                         std::string_view player, std::string_view username) {
  return fmt::format(
      R"({{"provider_id":"{}","access_token":"{}","refresh_token":null,"user_info":{{"uuid":"{}","username":"{}"}}}})",
      provider.to_string(), token, player, username);
}

// Gives each test its own accounts file path. The data folder does not exist at first; a save or
// write_file has to create it.
class AccountsFile : public test::TempDataDirTest {
 protected:
  fs::path file() const { return data_dir() / kAuthStorageFileName; }

  // ASSERT macros return void and cannot be used in a function with a result, so a failed load is
  // recorded by EXPECT and the test goes on with an empty storage that has no path.
  AuthStorage load() {
    auto storage = load_auth_storage(file());
    EXPECT_TRUE(storage) << storage.error().message();
    return storage ? std::move(*storage) : AuthStorage{};
  }
};

// Follows one file through first run, sign-ins, reload, removal, corruption and recovery. Each
// stage starts from what the previous one left on disk, so the order of the blocks matters.
TEST_F(AccountsFile, SessionAcrossReloadsMatchesTheFileByteForByte) {
  constexpr std::string_view kAlice = "11111111-2222-4333-8444-555555555555";
  constexpr std::string_view kBob = "66666666-7777-4888-9999-aaaaaaaaaaaa";
  const std::string ely_text =
      R"({"type":"ely.by","client_id":"launcher-client","client_secret":"s3cr\"et","launcher_name":"Tarvin Launcher"})";
  const std::string telegram_text =
      R"({"type":"telegram","auth_base_url":"https://auth.example/tg/"})";
  const std::string offline_text = R"({"type":"offline"})";

  // A first run: no file, and nothing written until an account arrives.
  AuthStorage storage = load();
  EXPECT_EQ(storage.data, AuthStorageData{});
  // Looks at the folder rather than the file: loading must not create even the directory.
  EXPECT_FALSE(fs::exists(data_dir()));

  auto alice = upsert_account(storage, elyby(), signed_in("ely-1", kAlice, "Алиса"));
  ASSERT_TRUE(alice) << alice.error().message();
  // The tokens stand in the file as plain text, so nobody but the owner may read or write it.
  EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
  // Signing in again with the same configuration replaces the account in place.
  auto alice_again = upsert_account(storage, elyby(), signed_in("ely-2", kAlice, "Алиса"));
  ASSERT_TRUE(alice_again);
  // The key is made of provider id and user name. Both stay the same because the equal
  // configuration is matched to the provider already stored, although the token changed from
  // "ely-1" to "ely-2".
  EXPECT_EQ(*alice_again, *alice);

  auto bob = upsert_account(storage, telegram(), signed_in("tg-1", kBob, "Bob"));
  ASSERT_TRUE(bob);
  // The record is kept because it is stored a second time further down, after the corrupt file is
  // set aside.
  OfflineAccount steve_record = make_offline_account("Steve");
  auto steve = upsert_account(storage, steve_record.config, steve_record.data);
  ASSERT_TRUE(steve);
  EXPECT_EQ(storage.data.providers.size(), 3u);

  const std::string steve_uuid = steve_record.data.user_info.uuid.to_string();
  AuthStorage reloaded = load();
  // The reloaded copy comes from disk alone, so equality shows that saving and loading lose
  // nothing.
  EXPECT_EQ(reloaded.data, storage.data);
  // New provider ids differ from run to run, and so does the order of the providers, which
  // file_text sorts out. The accounts keep their order of arrival, with Alice still first after
  // her second sign-in.
  EXPECT_EQ(read_file(file()),
            file_text({{alice->provider_id.to_string(), ely_text},
                       {bob->provider_id.to_string(), telegram_text},
                       {steve->provider_id.to_string(), offline_text}},
                      {account_text(alice->provider_id, "ely-2", kAlice, "Алиса"),
                       account_text(bob->provider_id, "tg-1", kBob, "Bob"),
                       account_text(steve->provider_id, "Steve", steve_uuid, "Steve")}));

  // The Telegram account was its provider's only one: the provider leaves the file with it.
  ASSERT_TRUE(remove_account(reloaded, *bob));
  // The removal was made through `reloaded`, so `storage` still holds Bob from here on. Saving
  // `storage` again would bring him back to the file.
  const std::string after_removal = file_text(
      {{alice->provider_id.to_string(), ely_text}, {steve->provider_id.to_string(), offline_text}},
      {account_text(alice->provider_id, "ely-2", kAlice, "Алиса"),
       account_text(steve->provider_id, "Steve", steve_uuid, "Steve")});
  EXPECT_EQ(read_file(file()), after_removal);
  EXPECT_EQ(load().data, reloaded.data);

  // A corrupt file is set aside whole, owner-only, and the next save starts a new one.
  write_file(file(), R"({"providers":{},"accounts":[)");
  // The text ends inside the accounts array, so it fails as JSON. The failed load leaves the file
  // in place; moving it away is the separate backup call that follows.
  auto corrupt = load_auth_storage(file());
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().is<AuthStorageError::Parse>());
  auto backup = backup_corrupt_auth_storage(file());
  // There are two layers to check: the outer one tells whether the backup failed, the inner one is
  // empty when there was no file to set aside.
  ASSERT_TRUE(backup && *backup) << (backup ? "no file" : backup.error().message());
  EXPECT_THAT(backup->value().filename().string(), StartsWith("auth_data.json.corrupt-"));
  EXPECT_EQ(read_file(**backup), R"({"providers":{},"accounts":[)");
  EXPECT_EQ(mode_of(**backup), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(file()));

  AuthStorage fresh{.path = file(), .data = {}};
  auto steve_anew = upsert_account(fresh, steve_record.config, steve_record.data);
  ASSERT_TRUE(steve_anew);
  EXPECT_EQ(read_file(file()),
            file_text({{steve_anew->provider_id.to_string(), offline_text}},
                      {account_text(steve_anew->provider_id, "Steve", steve_uuid, "Steve")}));
  // Exactly two names may remain, the new file and the backup. A leftover temporary file would
  // show up here.
  EXPECT_EQ(names_in(data_dir()),
            (std::vector<std::string>{"auth_data.json", backup->value().filename().string()}));
}

// Covers inputs that are accepted although the writer would not produce them.
TEST_F(AccountsFile, ReadsByTheFileRules) {
  struct Case {
    std::string content;
    std::size_t providers;
    std::size_t accounts;
  };
  // Has no "refresh_token", and names a provider that none of the rows using it defines.
  const std::string account =
      R"({"provider_id":"0f8fad5b-d9cb-469f-a165-70867728950e","access_token":"t","user_info":{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"u"}})";
  // An empty object reads as empty storage, while the next test shows that an object with just one
  // of the two members is refused. In the repeated "accounts" row the first value, [1], holds no
  // valid account, yet it does no harm because the later value replaces it. Keep the row order:
  // one row is picked by index below.
  const Case cases[] = {
      {"{}", 0, 0},
      {" \n{ }\n", 0, 0},
      {R"({"providers":{},"accounts":[],"version":3})", 0, 0},
      // A repeated member keeps its last value, at every depth.
      {R"({"accounts":[1],"providers":{},"accounts":[]})", 0, 0},
      {R"({"providers":{},"accounts":[)" + account + R"(],"providers":{}})", 0, 1},
      // Two texts of one id: the later configuration stays.
      {R"({"providers":{"0F8FAD5BD9CB469FA16570867728950E":{"type":"microsoft"},)"
       R"("{0f8fad5b-d9cb-469f-a165-70867728950e}":{"type":"offline"}},"accounts":[]})",
       1, 0},
      // An account whose provider is missing is kept.
      {R"({"providers":{},"accounts":[)" + account + "," + account + "]}", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto data = parse_auth_storage(c.content);
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data->providers.size(), c.providers);
    // Reading does not merge equal accounts: the last row lists the same one twice and must give
    // 2.
    EXPECT_EQ(data->accounts.size(), c.accounts);
  }
  // Index 5 is the row with two spellings of kUuid, upper-case without hyphens and in braces. Both
  // parse to the same id, so one provider remains, and it must be the offline one.
  auto later_wins = parse_auth_storage(cases[5].content);
  EXPECT_EQ(later_wins->providers.at(uuid(kUuid)),
            AuthProviderConfig(instance::OfflineProviderConfig{}));

  // Without "refresh_token" (or with null) an account has none, and is written back with null.
  auto without_refresh = parse_auth_storage(R"({"providers":{},"accounts":[)" + account + "]}");
  EXPECT_EQ(without_refresh->accounts[0].refresh_token, std::nullopt);
  EXPECT_THAT(serialize_auth_storage(*without_refresh).value(),
              HasSubstr(R"("access_token":"t","refresh_token":null,"user_info")"));
}

// Valid JSON whose root is not an object has a message of its own; broken JSON and objects of the
// wrong shape share the "failed to parse" prefix. Messages are compared by their start, so a row
// pins only as much of the text as it spells out.
TEST_F(AccountsFile, RefusesWhatIsNotAnAccountsFile) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The "Offline" row shows that provider types are case-sensitive. The row with an account
  // written as an array has its values in field order, and is still refused because an account
  // must be an object.
  const Case cases[] = {
      {"[]", "auth storage JSON root must be an object"},
      {R"("text")", "auth storage JSON root must be an object"},
      {"1", "auth storage JSON root must be an object"},
      {"true", "auth storage JSON root must be an object"},
      {"null", "auth storage JSON root must be an object"},
      {"", "failed to parse auth storage JSON: "},
      {"{", "failed to parse auth storage JSON: "},
      {"{} {}", "failed to parse auth storage JSON: "},
      {R"({"providers":{}})", "failed to parse auth storage JSON: missing field `accounts`"},
      {R"({"accounts":[]})", "failed to parse auth storage JSON: missing field `providers`"},
      {R"({"providers":{"not-a-uuid":{"type":"offline"}},"accounts":[]})",
       "failed to parse auth storage JSON: UUID parsing failed: "},
      {R"({"providers":{"0f8fad5b-d9cb-469f-a165-70867728950e":{"type":"Offline"}},"accounts":[]})",
       "failed to parse auth storage JSON: "},
      {R"({"providers":[],"accounts":[]})", "failed to parse auth storage JSON: invalid type"},
      {R"({"providers":{},"accounts":{}})", "failed to parse auth storage JSON: invalid type"},
      {R"({"providers":{},"accounts":[["0f8fad5b-d9cb-469f-a165-70867728950e","t",null,)"
       R"({"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"u"}]]})",
       "failed to parse auth storage JSON: invalid type"},
      {R"({"providers":{},"accounts":[{"provider_id":"x","access_token":"t",)"
       R"("user_info":{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"u"}}]})",
       "failed to parse auth storage JSON: UUID parsing failed: "},
      {R"({"providers":{},"accounts":[{"provider_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
       R"("access_token":"t","refresh_token":5,)"
       R"("user_info":{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"u"}}]})",
       "failed to parse auth storage JSON: invalid type"},
      {R"({"providers":{},"accounts":[{"provider_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
       R"("access_token":"t","user_info":{"uuid":"0f8fad5b-d9cb-469f-a165-70867728950e"}}]})",
       "failed to parse auth storage JSON: missing field `username`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(file(), c.content);
    auto storage = load_auth_storage(file());
    ASSERT_FALSE(storage);
    EXPECT_THAT(storage.error().message(), StartsWith(c.message));
  }

  fs::remove(file());
  // A directory at the file's path exists but cannot be read as a file. That must be a read error,
  // neither a parse error nor the empty storage that a missing file gives.
  fs::create_directories(file());
  auto unreadable = load_auth_storage(file());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<AuthStorageError::Read>());
  EXPECT_THAT(unreadable.error().message(), StartsWith("failed to read auth storage from disk: "));
}

// A provider is identified by its whole configuration, an account by provider id and user name.
// The player's UUID is not part of the key: all four sign-ins share it, yet they make four
// accounts under three providers.
TEST_F(AccountsFile, OneProviderPerDistinctConfigurationAndOneAccountPerKey) {
  AuthStorage storage = load();
  auto first = upsert_account(storage, elyby(), signed_in("a", kUuid, "Steve"));
  auto renamed_launcher =
      upsert_account(storage, elyby("Other Launcher"), signed_in("b", kUuid, "Steve"));
  auto other_provider = upsert_account(storage, telegram(), signed_in("c", kUuid, "Steve"));
  // The same player under a new name is a new account; the old entry stays.
  auto renamed_player = upsert_account(storage, elyby(), signed_in("d", kUuid, "Steve2"));
  ASSERT_TRUE(first && renamed_launcher && other_provider && renamed_player);

  EXPECT_EQ(storage.data.providers.size(), 3u);
  EXPECT_NE(first->provider_id, renamed_launcher->provider_id);
  EXPECT_EQ(renamed_player->provider_id, first->provider_id);
  // A stored provider gets a version 4 id, which is random, unlike the offline provider's id,
  // which is derived from a name.
  EXPECT_EQ(first->provider_id.version(), 4u);
  std::vector<std::string> tokens;
  // Each sign-in used its own token, so "a" to "d" in order shows that no entry was replaced or
  // moved.
  for (const auto& entry : storage.data.accounts) tokens.push_back(entry.access_token);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c", "d"}));

  // An equal configuration must be found, not added again, so the count stays at 3.
  EXPECT_EQ(ensure_auth_provider_id(storage.data, telegram()), other_provider->provider_id);
  EXPECT_EQ(storage.data.providers.size(), 3u);
}

TEST_F(AccountsFile, RemovingAlwaysRewritesAndDropsProvidersWithoutAccounts) {
  // The id of a provider that no account refers to.
  constexpr std::string_view kOrphan = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  write_file(
      file(),
      fmt::format(R"({{"providers":{{"{}":{{"type":"microsoft"}},"{}":{{"type":"offline"}}}},)"
                  R"("accounts":[{}]}})",
                  kOrphan, kUuid, account_text(uuid(kUuid), "Steve", kUuid, "Steve")));
  AuthStorage storage = load();
  // Loading keeps the orphan; it is the removal below that drops it.
  ASSERT_EQ(storage.data.providers.size(), 2u);

  // User names are compared with case, so "steve" matches no account. The call still succeeds and
  // rewrites the file, and that rewrite already leaves out the orphan.
  ASSERT_TRUE(remove_account(storage, AccountKey{.provider_id = uuid(kUuid), .username = "steve"}));
  EXPECT_EQ(read_file(file()), file_text({{std::string(kUuid), R"({"type":"offline"})"}},
                                         {account_text(uuid(kUuid), "Steve", kUuid, "Steve")}));

  // Removing the last account takes its provider along, but the file stays, with both lists empty.
  ASSERT_TRUE(remove_account(storage, AccountKey{.provider_id = uuid(kUuid), .username = "Steve"}));
  EXPECT_EQ(read_file(file()), R"({"providers":{},"accounts":[]})");
}

TEST_F(AccountsFile, AFailedSaveKeepsTheChangeInMemory) {
  // A plain file stands where the parent folder would have to be, so the save fails whatever
  // rights the user running the test has.
  write_file(temp_root() / "blocker", "");
  AuthStorage storage{.path = temp_root() / "blocker" / "auth_data.json", .data = {}};
  auto stored = upsert_account(storage, telegram(), signed_in("t", kUuid, "Steve"));
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().is<AuthStorageError::Write>());
  EXPECT_THAT(stored.error().message(), StartsWith("failed to write auth storage JSON to disk: "));
  // The change is made in memory before the save and is not rolled back when the save fails, so
  // callers see the new account in spite of the error.
  EXPECT_EQ(storage.data.accounts.size(), 1u);
  EXPECT_EQ(storage.data.providers.size(), 1u);
}

// The load would refuse such a file and set it aside as corrupt: every account would be lost.
TEST_F(AccountsFile, DataTheLoadWouldRefuseIsNeverWritten) {
  AuthStorage storage = load();
  ASSERT_TRUE(upsert_account(storage, telegram(), signed_in("t", kUuid, "Steve")));
  // Every failing case below must leave exactly these bytes on disk.
  const std::string kept = read_file(file());
  struct Case {
    std::string_view label;
    AuthProviderConfig config;
    AuthResultData result;
  };
  // Each row breaks UTF-8 in a different way: \xff occurs in no valid text, \xc3 opens a two-byte
  // sequence that the string ends before completing, and \xed\xa0\x80 encodes a surrogate.
  const Case cases[] = {
      {"access token", telegram(), signed_in("t\xff", kUuid, "Alex")},
      {"user name", telegram(), signed_in("t", kUuid, "Al\xc3")},
      {"provider setting", elyby("Tarvin \xed\xa0\x80"), signed_in("t", kUuid, "Alex")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Works on a copy, because a failed save can leave its change in memory, and one row's bad
    // text would then spoil the next.
    AuthStorage changed = storage;
    auto stored = upsert_account(changed, c.config, c.result);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().is<AuthStorageError::Serialize>()) << stored.error().debug();
    EXPECT_EQ(stored.error().message(),
              "failed to serialize auth storage JSON: a text to write is not UTF-8");
    EXPECT_EQ(read_file(file()), kept);
    EXPECT_EQ(names_in(data_dir()), std::vector<std::string>{"auth_data.json"});
  }
}

// Both ids are version 3, computed from a fixed namespace and a name, so no stored state is needed
// to get the same account again. The literals come from another implementation, which guards
// against a change in the derivation.
TEST(OfflineAccount, IsTheSameOnEveryMachine) {
  // python3: uuid.uuid3(uuid.NAMESPACE_URL, "tarvin-launcher:offline-provider") and
  // uuid.uuid3(uuid.NAMESPACE_DNS, "Player").
  const OfflineAccount player = make_offline_account("Player");
  EXPECT_EQ(player.key.provider_id.to_string(), "ff788318-2e24-326b-b642-93702c5d8f0d");
  EXPECT_EQ(player.key.username, "Player");
  EXPECT_EQ(player.config, AuthProviderConfig(instance::OfflineProviderConfig{}));
  EXPECT_EQ(player.data.access_token, "Player");
  EXPECT_EQ(player.data.refresh_token, std::nullopt);
  EXPECT_EQ(player.data.user_info.uuid.to_string(), "39cda99e-2e3e-37ac-a3c8-32171388b3e5");
  EXPECT_EQ(player.data.user_info.username, "Player");
  EXPECT_EQ(make_offline_account("Player").key, player.key);
  // All offline players share one provider; the user name alone tells their keys apart.
  EXPECT_EQ(make_offline_account("Steve").key.provider_id, player.key.provider_id);
}

}  // namespace
}  // namespace tarvin::auth
