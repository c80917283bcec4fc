#pragma once

// The record templates for version files. Rules, libraries, arguments and version metadata are
// read inside many records, so their codecs are instantiated once, in their own .cpp files: a file
// that reads or writes a record holding them includes this header instead of
// utils/json/json.hpp.

#include "instance/version/arguments.hpp"
#include "instance/version/library.hpp"
#include "instance/version/rules.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/json/json.hpp"

extern template class tarvin::utils::json::Record<tarvin::instance::Rule>;
extern template class tarvin::utils::json::Record<tarvin::instance::Download>;
extern template class tarvin::utils::json::Record<tarvin::instance::LibraryDownloads>;
extern template class tarvin::utils::json::Record<tarvin::instance::Library>;
extern template class tarvin::utils::json::Record<tarvin::instance::Arguments>;
extern template class tarvin::utils::json::Record<tarvin::instance::VersionMetadata>;
