/*
 * Runs the archive script through the shell, feeding it the JSON description from a temporary file
 * as standard input; a nonzero result fails the test.
 */
#include "support/archives.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::test::detail {

void run_archive_script(const std::filesystem::path& script, const nlohmann::json& archives,
                        const std::filesystem::path& out_dir) {
  const TempDir layout_dir;
  const std::filesystem::path layout = layout_dir.path() / "archives.json";
  write_file(layout, archives.dump());
  // The paths go through shell_quoted because std::system hands this line to a shell.
  const std::string command =
      fmt::format("python3 -W ignore::UserWarning {} {} < {}", shell_quoted(script.string()),
                  shell_quoted(out_dir.string()), shell_quoted(layout.string()));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tarvin::test::detail
