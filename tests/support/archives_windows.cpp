#include "support/archives.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python.hpp"
#include "support/temp_dir.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test::detail {
namespace {

namespace fs = std::filesystem;

// Under Wine the host's python3 writes the archives: Wine starts a host program named by its Z:
// path, but neither waits for it nor hands its exit code on, so its shell writes the status to a
// file, renamed into place once whole, which the test waits for.
void run_on_wine_host(const fs::path& script, nlohmann::json archives, const fs::path& out_dir) {
  const TempDir work;
  auto host = [](const fs::path& path) {
    auto unix_name = wine_unix_path(path);
    if (!unix_name) ADD_FAILURE() << "no host path for " << path.string();
    return shell_quoted(unix_name.value_or(std::string()));
  };
  for (auto& archive : archives) {
    for (auto& entry : archive.value("entries", nlohmann::json::array())) {
      if (entry.contains("data_file")) {
        entry["data_file"] = wine_unix_path(entry["data_file"].get<std::string>()).value_or("");
      }
    }
  }
  write_file(work.path() / "archives.json", archives.dump());
  const std::string command =
      fmt::format("python3 -W ignore::UserWarning {} {} < {} > {} 2>&1; echo $? > {}; mv {} {}",
                  host(script), host(out_dir), host(work.path() / "archives.json"),
                  host(work.path() / "log"), host(work.path() / "status.part"),
                  host(work.path() / "status.part"), host(work.path() / "status"));
  auto started = utils::process::Child::spawn({.program = "Z:\\bin\\sh", .args = {"-c", command}});
  ASSERT_TRUE(started) << started.error().message();
  std::move(*started).release();  // Wine hands out no handle to wait on
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(work.path() / "status")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "python3 did not end: " << command;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(read_file(work.path() / "status"), "0\n") << command << "\n"
                                                      << read_file(work.path() / "log");
}

}  // namespace

void run_archive_script(const fs::path& script, const nlohmann::json& archives,
                        const fs::path& out_dir) {
  if (wine_unix_path(out_dir)) {
    run_on_wine_host(script, archives, out_dir);
    return;
  }
  const TempDir layout_dir;
  const fs::path layout = layout_dir.path() / "archives.json";
  write_file(layout, archives.dump());
  const std::string command = fmt::format("python -W ignore::UserWarning \"{}\" \"{}\" < \"{}\"",
                                          script.string(), out_dir.string(), layout.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tarvin::test::detail
