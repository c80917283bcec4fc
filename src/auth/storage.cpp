/*
 * Reads, edits and writes the accounts file, mapping its JSON to AuthStorageData through the
 * record codecs below. Loading goes from bytes to a parsed document to the codecs; saving
 * serializes the whole data and replaces the file in one atomic write. upsert_account and
 * remove_account change the loaded AuthStorage first and save it afterwards, so an error from them
 * does not mean that memory is unchanged. Nothing here locks the AuthStorage, so calls that share
 * one must not overlap.
 */
#include "auth/storage.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "auth/detail/redact.hpp"
#include "auth/detail/uuid_text.hpp"
#include "auth/provider_json.hpp"
#include "auth/providers/offline.hpp"
#include "utils/auth_provider_config_json.hpp"
#include "utils/files/files.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/file_io.hpp"

namespace tarvin::auth {

namespace json = utils::json;

namespace {

// The providers object: member names are provider ids in any standard UUID form; two texts of
// one id leave the later value.
struct ProvidersCodec {
  json::Result<std::map<utils::Uuid, AuthProviderConfig>> read(const json::In& in) const {
    std::map<utils::Uuid, AuthProviderConfig> providers;
    auto read =
        in.members("a map", [&](std::string_view key, const json::In& value) -> json::Result<void> {
          auto id = detail::parse_uuid_text(value, key);
          if (!id) return std::unexpected(std::move(id).error());
          auto config = value.read<AuthProviderConfig>();
          if (!config) return std::unexpected(std::move(config).error());
          providers.insert_or_assign(*id, std::move(*config));
          return {};
        });
    // One bad id or configuration fails the whole read; the entries gathered so far are dropped
    // rather than returned as a partial map.
    if (!read) return std::unexpected(std::move(read).error());
    return providers;
  }

  void write(json::Writer& writer,
             const std::map<utils::Uuid, AuthProviderConfig>& providers) const {
    writer.begin_object();
    // std::map iterates in ascending key order, so equal data gives the same member order in the
    // file.
    for (const auto& [id, config] : providers) writer.member(id.to_string(), config);
    writer.end_object();
  }
};

// The offline provider's fixed id: the same text on every machine.
constexpr std::string_view kOfflineProviderName = "tarvin-launcher:offline-provider";

}  // namespace

const json::Record<StorageAccountEntry>& json_codec(json::For<StorageAccountEntry>);
const json::Record<AuthStorageData>& json_codec(json::For<AuthStorageData>);

const json::Record<StorageAccountEntry>& json_codec(json::For<StorageAccountEntry>) {
  using E = StorageAccountEntry;
  // Built on the first call and kept for the rest of the program, which is what makes returning a
  // reference valid. The language makes this initialization safe when threads race to it.
  static const auto record =
      json::record<E>("StorageAccountEntry",
                      json::field("provider_id", &E::provider_id).with(detail::UuidTextCodec{}),
                      json::field("access_token", &E::access_token),
                      json::field("refresh_token", &E::refresh_token),
                      json::field("user_info", &E::user_info))
          .object_only();
  return record;
}

const json::Record<AuthStorageData>& json_codec(json::For<AuthStorageData>) {
  using D = AuthStorageData;
  static const auto record = json::record<D>(
      "AuthStorageData", json::field("providers", &D::providers).with(ProvidersCodec{}),
      json::field("accounts", &D::accounts));
  return record;
}

std::string StorageAccountEntry::debug() const {
  return fmt::format(
      "StorageAccountEntry {{ provider_id: {}, access_token: {}, refresh_token: {}, user_info: {} "
      "}}",
      provider_id.to_string(), detail::redacted(access_token),
      detail::redacted_optional(refresh_token), user_info.debug());
}

std::ostream& operator<<(std::ostream& out, const StorageAccountEntry& entry) {
  return out << entry.debug();
}

std::ostream& operator<<(std::ostream& out, const AuthStorageData& data) {
  out << "AuthStorageData { providers: {";
  // The first provider follows a space and later ones a comma, as in "{ a: x, b: y }"; an empty
  // map prints "{ }".
  const char* separator = " ";
  for (const auto& [id, config] : data.providers) {
    out << separator << id.to_string() << ": " << config.debug();
    separator = ", ";
  }
  out << " }, accounts: [";
  separator = "";
  for (const StorageAccountEntry& entry : data.accounts) {
    // Goes through the entry's own operator, so the tokens are redacted here too.
    out << separator << entry;
    separator = ", ";
  }
  return out << "] }";
}

std::expected<AuthStorageData, AuthStorageError> parse_auth_storage(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document) return std::unexpected(AuthStorageError::Parse{std::move(document).error()});
  const json::Value root = document->root();
  if (!root.is_object()) return std::unexpected(AuthStorageError::RootNotObject{});
  // Returns before the codec runs, so an empty object loads as no accounts whatever members the
  // codec requires.
  if (root.size() == 0) return AuthStorageData{};
  auto data = json::from_value<AuthStorageData>(root);
  if (!data) return std::unexpected(AuthStorageError::Parse{std::move(data).error()});
  return std::move(*data);
}

json::Result<std::string> serialize_auth_storage(const AuthStorageData& data) {
  return json::write_checked(data);
}

std::expected<AuthStorage, AuthStorageError> load_auth_storage(std::filesystem::path path) {
  auto bytes = utils::platform::read_whole_file(path);
  if (!bytes) {
    // A missing file is the one read failure that means "no accounts". Any other must reach the
    // caller: taken as empty, an unreadable file would be overwritten by the next save and its
    // accounts lost.
    if (bytes.error().kind() != utils::IoError::Kind::NotFound) {
      return std::unexpected(AuthStorageError::Read{std::move(bytes).error()});
    }
    return AuthStorage{.path = std::move(path), .data = {}};
  }
  auto data = parse_auth_storage(*bytes);
  if (!data) return std::unexpected(std::move(data).error());
  return AuthStorage{.path = std::move(path), .data = std::move(*data)};
}

std::expected<void, AuthStorageError> save_auth_storage(const AuthStorage& storage) {
  // A file the load would refuse is set aside as corrupt on the next start: every account lost.
  auto bytes = serialize_auth_storage(storage.data);
  if (!bytes) return std::unexpected(AuthStorageError::Serialize{std::move(bytes).error()});
  auto written = utils::write_file_atomic(storage.path, *bytes, utils::kOwnerOnlyFileMode);
  if (!written) return std::unexpected(AuthStorageError::Write{std::move(written).error()});
  return {};
}

std::expected<std::optional<std::filesystem::path>, utils::IoError> backup_corrupt_auth_storage(
    const std::filesystem::path& path) {
  // A file that does not parse may still contain tokens, hence the owner-only mode for the backup
  // as well.
  return utils::backup_corrupt_file(path, utils::kOwnerOnlyFileMode);
}

utils::Uuid ensure_auth_provider_id(AuthStorageData& data, const AuthProviderConfig& config) {
  // The map is keyed by id, so finding an equal configuration takes a scan over the values. This
  // scan is what keeps a configuration from being stored twice.
  for (const auto& [id, stored] : data.providers) {
    if (stored == config) return id;
  }
  // An id already in the map is drawn again, because emplace would leave the old configuration
  // there and the caller would get an id that names the wrong provider.
  utils::Uuid id = utils::Uuid::new_v4();
  while (data.providers.contains(id)) id = utils::Uuid::new_v4();
  data.providers.emplace(id, config);
  return id;
}

std::expected<AccountKey, AuthStorageError> upsert_account(AuthStorage& storage,
                                                           const AuthProviderConfig& config,
                                                           const AuthResultData& result) {
  // May add the provider to storage.data. It has to come first, since both the new entry and the
  // search below need the id.
  utils::Uuid provider_id = ensure_auth_provider_id(storage.data, config);
  StorageAccountEntry entry{
      .provider_id = provider_id,
      .access_token = result.access_token,
      .refresh_token = result.refresh_token,
      .user_info = result.user_info,
  };
  // The uuid plays no part: a provider that renames a player gets a second entry.
  auto& accounts = storage.data.accounts;
  auto same = std::ranges::find_if(accounts, [&](const StorageAccountEntry& stored) {
    return stored.provider_id == provider_id &&
           stored.user_info.username == entry.user_info.username;
  });
  // Replacing in place keeps the account's position: with [a, b] stored, a new sign-in of a gives
  // [a, b] with fresh tokens, while c gives [a, b, c].
  if (same != accounts.end()) {
    *same = std::move(entry);
  } else {
    accounts.push_back(std::move(entry));
  }
  if (auto saved = save_auth_storage(storage); !saved)
    return std::unexpected(std::move(saved).error());
  // Takes the username from result because entry has been moved from by now.
  return AccountKey{.provider_id = provider_id, .username = result.user_info.username};
}

std::expected<void, AuthStorageError> remove_account(AuthStorage& storage, const AccountKey& key) {
  auto& data = storage.data;
  // Accounts go first, as the providers to keep are worked out from the accounts that remain. With
  // p1/ann, p1/bob and p2/cy stored, removing p1/ann keeps p1 for bob, while removing p2/cy drops
  // p2 too.
  std::erase_if(data.accounts, [&](const StorageAccountEntry& entry) {
    return entry.provider_id == key.provider_id && entry.user_info.username == key.username;
  });
  std::set<utils::Uuid> in_use;
  for (const StorageAccountEntry& entry : data.accounts) in_use.insert(entry.provider_id);
  std::erase_if(data.providers,
                [&](const auto& provider) { return !in_use.contains(provider.first); });
  return save_auth_storage(storage);
}

OfflineAccount make_offline_account(std::string_view nickname) {
  const std::string name(nickname);
  // A version 3 UUID is a hash of namespace and name, so the same id comes out each time with
  // nothing stored. Accounts for different nicknames share that provider id and differ in the
  // username.
  return OfflineAccount{
      .key = AccountKey{.provider_id =
                            utils::Uuid::new_v3(utils::kUuidNamespaceUrl, kOfflineProviderName),
                        .username = name},
      .config = instance::OfflineProviderConfig{},
      .data = AuthResultData{.access_token = name,
                             .refresh_token = std::nullopt,
                             .user_info = providers::offline_user_info(nickname)},
  };
}

}  // namespace tarvin::auth
