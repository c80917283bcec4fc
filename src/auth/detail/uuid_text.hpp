#pragma once

// UUIDs in JSON: a text in any standard form on read, hyphenated lower case on write.

#include <string_view>

#include "utils/json/json_fwd.hpp"
#include "utils/uuid.hpp"

namespace tarvin::auth::detail {

// Parses `text` (a string value or an object key met at `at`); a refusal is raised at `at`.
utils::json::Result<utils::Uuid> parse_uuid_text(const utils::json::In& at, std::string_view text);

struct UuidTextCodec {
  utils::json::Result<utils::Uuid> read(const utils::json::In& in) const;
  void write(utils::json::Writer& writer, const utils::Uuid& uuid) const;
};

}  // namespace tarvin::auth::detail
