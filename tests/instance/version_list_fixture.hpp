#pragma once

// The "versions" list of instance metadata as a record of its own, so tests can read back what
// the version-list writer wrote.

#include <vector>

#include "instance/version/version_metadata.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance::test_fixture {

struct VersionList {
  std::vector<VersionMetadata> versions;
  friend bool operator==(const VersionList&, const VersionList&) = default;
};

inline const utils::json::Record<VersionList>& json_codec(utils::json::For<VersionList>) {
  static const auto record = utils::json::record<VersionList>(
      "VersionList", utils::json::field("versions", &VersionList::versions));
  return record;
}

}  // namespace tarvin::instance::test_fixture
