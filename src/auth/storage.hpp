#pragma once

// The accounts file "auth_data.json": every signed-in account with its tokens and identity, and
// the configurations of the providers those accounts belong to. The backend's run loop owns the
// one AuthStorage and is its only writer; every change ends with a full atomic rewrite, created
// readable by the owner only. Calls block the calling thread.
//
// The file is compact JSON, "providers" first (ids in ascending order), then "accounts" in the
// order the accounts were first added:
//   {"providers":{"<id>":{"type":"offline"}},"accounts":[{"provider_id":"<id>",
//    "access_token":"…","refresh_token":null,"user_info":{"uuid":"…","username":"…"}}]}

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/flow.hpp"
#include "auth/provider.hpp"
#include "instance/user_settings.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/uuid.hpp"

namespace tarvin::auth {

inline constexpr std::string_view kAuthStorageFileName = "auth_data.json";

// (provider id, username): names one stored account. The instance settings store the same key.
using AccountKey = instance::AccountKey;

// One stored account. Diagnostic forms never show the token texts.
struct StorageAccountEntry {
  // The key of the account's provider under AuthStorageData::providers. A hand-edited file may
  // name a provider that is not there: readers must tolerate it.
  utils::Uuid provider_id;
  std::string access_token;
  std::optional<std::string> refresh_token;
  UserInfo user_info;

  friend bool operator==(const StorageAccountEntry&, const StorageAccountEntry&) = default;
  std::string debug() const;
};
std::ostream& operator<<(std::ostream& out, const StorageAccountEntry& entry);

struct AuthStorageData {
  // Provider id (a random UUID chosen when the configuration was first stored) -> configuration;
  // each distinct configuration once.
  std::map<utils::Uuid, AuthProviderConfig> providers;
  // In the order in which the accounts were first added.
  std::vector<StorageAccountEntry> accounts;

  friend bool operator==(const AuthStorageData&, const AuthStorageData&) = default;
};
std::ostream& operator<<(std::ostream& out, const AuthStorageData& data);

// The accounts file in memory: where it lives (fixed when loaded) and what it holds.
struct AuthStorage {
  std::filesystem::path path;
  AuthStorageData data;
};

struct AuthStorageError
    : utils::VariantError<
          utils::ErrorCase<"Read", "failed to read auth storage from disk: {}", utils::IoError>,
          utils::ErrorCase<"Parse", "failed to parse auth storage JSON: {}", utils::json::Error>,
          utils::ErrorText<"RootNotObject", "auth storage JSON root must be an object">,
          utils::ErrorCase<"Write", "failed to write auth storage JSON to disk: {}",
                           utils::IoError>,
          utils::ErrorCase<"Serialize", "failed to serialize auth storage JSON: {}",
                           utils::json::Error>> {
  TARVIN_ERROR_CASES(Read, Parse, RootNotObject, Write, Serialize);
};

// The file's text. A member name given twice keeps its last value; provider ids may be in any
// standard UUID form; {} is no accounts; other root members are ignored.
std::expected<AuthStorageData, AuthStorageError> parse_auth_storage(std::string_view bytes);
// The compact text of the file, as above. A text that is not UTF-8 fails.
utils::json::Result<std::string> serialize_auth_storage(const AuthStorageData& data);

// Reads the file at `path`; a missing file holds no accounts. The result keeps the path.
std::expected<AuthStorage, AuthStorageError> load_auth_storage(std::filesystem::path path);
// Rewrites the whole file atomically, with owner-only permissions. The data stays as it is. Data
// the load could not read back (a text that is not UTF-8) fails with Serialize and writes nothing.
std::expected<void, AuthStorageError> save_auth_storage(const AuthStorage& storage);
// Sets a file that failed to load aside (".corrupt-<seconds>"), readable by the owner only.
// Answers the backup's path, or none when there was no file.
std::expected<std::optional<std::filesystem::path>, utils::IoError> backup_corrupt_auth_storage(
    const std::filesystem::path& path);

// The id of the stored configuration equal to `config`, storing it under a new random id when
// there is none.
utils::Uuid ensure_auth_provider_id(AuthStorageData& data, const AuthProviderConfig& config);

// Stores a signed-in account: an account of the same provider and the same username (byte for
// byte) is replaced in place, any other is appended. Then saves. A failed save leaves the change
// in memory, for the next save to write.
std::expected<AccountKey, AuthStorageError> upsert_account(AuthStorage& storage,
                                                           const AuthProviderConfig& config,
                                                           const AuthResultData& result);

// Removes the accounts with this key and every provider left without an account, then saves
// (also when nothing matched).
std::expected<void, AuthStorageError> remove_account(AuthStorage& storage, const AccountKey& key);

// The account the backend keeps for an offline nickname, made without input or output.
struct OfflineAccount {
  // A fixed provider id, the same on every machine, and the nickname.
  AccountKey key;
  AuthProviderConfig config;
  // The nickname as access token, no refresh token, the identity the offline provider derives.
  AuthResultData data;
};
OfflineAccount make_offline_account(std::string_view nickname);

}  // namespace tarvin::auth
