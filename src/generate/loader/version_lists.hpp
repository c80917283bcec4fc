#pragma once

// The loader versions the create-local-instance dialog offers for a game version, made from the
// loader's parsed metadata document with the rules generation applies. Pure functions: no
// request, no file, no log line.

#include <string>
#include <vector>

#include "generate/loader/fabric.hpp"

namespace tarvin::generate {

// The loader version texts in the service's order: nothing filtered, reordered or merged, so the
// first is the one generation picks when no version is requested.
std::vector<std::string> copy_version_text(const std::vector<FabricVersionMeta>& versions);

}  // namespace tarvin::generate
