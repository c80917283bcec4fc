#pragma once

// Temporary folders that vanish with the test.
//
//   tarvin::test::TempDir dir;                 // a fresh empty folder under $TMPDIR (or /tmp)
//   write_file(dir.path() / "settings.json", "{}");
//
// TempDataDirTest is a fixture whose data_dir() is a fresh, not yet existing folder inside a
// TempDir, the way the launcher meets a first run; make_data_dir() creates it.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarvin::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();  // removes the folder and everything in it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes the folder and everything in it, also below the system's path length limit (which
// Windows' C runtime keeps to unless the path is given in its extended form); failures ignored.
void remove_tree(const std::filesystem::path& path);

// Writes `content` to `path` (creating parent folders); fails the test when it cannot.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

class TempDataDirTest : public ::testing::Test {
 protected:
  // "<temp>/data": not created yet.
  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  const std::filesystem::path& temp_root() const noexcept { return temp_.path(); }
  void make_data_dir() const { std::filesystem::create_directories(data_dir_); }

 private:
  TempDir temp_;
  std::filesystem::path data_dir_ = temp_.path() / "data";
};

}  // namespace tarvin::test
