#pragma once

// A data directory as a user with a big library leaves it: one backend whose catalog lists the
// packs (cached, and served again at start), most of them installed from it, the rest local
// instances made from a game version, an offline account, and a long latest.log in the first
// pack's game folder. Everything is written by the launcher's own writers in the formats it
// reads at start; game files are left out, the start reads none.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvin::bench {

struct LibraryShape {
  std::size_t catalog_packs = 150;  // installed from the catalog
  std::size_t local_instances = 50;
  std::size_t log_lines = 20'000;
};

struct LibraryData {
  std::string catalog_body;        // what the backend serves at the catalog URL
  std::filesystem::path log_file;  // the long latest.log
  std::size_t meta_bytes = 0;      // of every "meta.json" together
};

// `catalog_url` is where the bench serves `catalog_body`. Prints what failed and answers none.
std::optional<LibraryData> write_library_data(const std::filesystem::path& data_dir,
                                              const std::string& catalog_url,
                                              const LibraryShape& shape);

}  // namespace tarvin::bench
