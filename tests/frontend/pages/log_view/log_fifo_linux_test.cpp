// FIFOs where logs belong, which Windows does not have: opening one to read would wait for a
// writer that never comes, so neither the listing nor a load may do it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/pages/log_view/log_files.hpp"
#include "frontend/pages/log_view/log_loading.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::frontend {
namespace {

namespace fs = std::filesystem;

TEST(LogFifo, AFifoIsNeitherListedNorRead) {
  const test::TempDir dir;
  const fs::path game = dir.path() / "instances" / "a" / "minecraft";
  test::write_file(game / "logs" / "a.log", "x\n");
  ASSERT_TRUE(test::make_fifo(game / "logs" / "fifo.log"));
  ASSERT_TRUE(test::make_fifo(game / "hs_err_pid1.log"));
  const auto groups = collect_log_files(dir.path() / "logs" / "launch-a.log", game);
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::string> labels;
  for (const LogFile& file : groups[1].files) labels.push_back(file.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"a.log"}));

  EXPECT_FALSE(read_log_file(game / "logs" / "fifo.log"));  // and does not wait for a writer
}

}  // namespace
}  // namespace tarvin::frontend
