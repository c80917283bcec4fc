/*
 * Makes uniquely named folders for tests and clears them away again, with small helpers for whole
 * files. The destructor first opens up folder permissions and then leaves the deleting to
 * remove_tree, which each platform defines for itself.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/symlinks.hpp"

namespace tarvin::test {

TempDir::TempDir() {
  // $TMPDIR, else /tmp (the system's temporary folder on Windows).
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) std::abort();
  // Tells folders of one process apart, while the random part separates processes. The mask keeps
  // four hex digits, so 65536 shows as 0000.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / fmt::format("tarvin-test-{:08x}{:04x}", random(), counter.fetch_add(1) & 0xffff);
    // False without an error when the name already exists, so the next attempt tries another.
    if (std::filesystem::create_directory(candidate, error)) {
      // Only the owner may look inside, as with mkdtemp.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      path_ = candidate;
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so removal can go through.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so without the second test a link's target outside the tree
    // would have its permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  remove_tree(path_);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a late write error still shows in good().
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool can_make_symlinks() {
  // Tried once per process. The link may dangle, so no target file is needed.
  static const bool can = [] {
    const TempDir dir;
    std::error_code failed;
    std::filesystem::create_symlink("target", dir.path() / "link", failed);
    return !failed;
  }();
  return can;
}

}  // namespace tarvin::test
