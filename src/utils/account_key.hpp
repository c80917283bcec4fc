#pragma once

// Names one stored account: the id of its provider in the accounts file and the account's user
// name, which is unique within that provider. Commands, instance settings and the interface all
// name an account by it.

#include <string>

#include "utils/json/json_fwd.hpp"
#include "utils/uuid.hpp"

namespace tarvin::utils {

// Stored as ["<provider uuid>", "<username>"]. Equal when all 16 bytes of the id and the
// username bytes are equal.
struct AccountKey {
  Uuid provider_id{};
  std::string username{};

  friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

// An account key is read from exactly two strings, the first a UUID in any standard form.
struct AccountKeyCodec {
  json::Result<AccountKey> read(const json::In& in) const;
  void write(json::Writer& writer, const AccountKey& key) const;
};
inline AccountKeyCodec json_codec(json::For<AccountKey>) { return {}; }

}  // namespace tarvin::utils
