/*
 * Pins how check_data_format reads and writes the data_format file, which holds one number for the
 * whole data directory. A test prepares that file or puts something in its way, runs the check,
 * and compares the verdict and what is on disk. Newer is a successful verdict; errors are for
 * paths that cannot be read or created.
 */
#include <gtest/gtest.h>

#include "backend/startup.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class DataFormatGate : public test::TempDataDirTest {
 protected:
  fs::path file() const { return data_dir() / "data_format"; }
};

TEST_F(DataFormatGate, AMissingFileIsAFirstRunAndIsWritten) {
  // "nested" does not exist yet, so the check has to create the folder as well as the file.
  auto format = check_data_format(data_dir() / "nested");
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, DataFormat::Current);
  EXPECT_EQ(read_file(data_dir() / "nested" / "data_format"), "1\n");
}

TEST_F(DataFormatGate, ReadsTheNumberStrictly) {
  struct Case {
    std::string text;
    DataFormat expected;
    std::string after;  // the file's content after the check
  };
  // Only a lower number is rewritten; an accepted 1 keeps its odd spacing or sign. Text that is no
  // unsigned number counts as Newer and stays untouched, as does 4294967296, one more than 32 bits
  // hold.
  const Case cases[] = {
      {"1\n", DataFormat::Current, "1\n"},
      {" 1 \n", DataFormat::Current, " 1 \n"},
      {"+1", DataFormat::Current, "+1"},
      {"\t1\r\n", DataFormat::Current, "\t1\r\n"},
      {"0\n", DataFormat::Current, "1\n"},
      {"+0", DataFormat::Current, "1\n"},
      {"2\n", DataFormat::Newer, "2\n"},
      {"-1", DataFormat::Newer, "-1"},
      {"-0", DataFormat::Newer, "-0"},
      {"abc", DataFormat::Newer, "abc"},
      {"1a", DataFormat::Newer, "1a"},
      {"1 1", DataFormat::Newer, "1 1"},
      {"++1", DataFormat::Newer, "++1"},
      {"+", DataFormat::Newer, "+"},
      {"4294967296", DataFormat::Newer, "4294967296"},
      {"4294967295", DataFormat::Newer, "4294967295"},
      {"", DataFormat::Newer, ""},
      {" \n\t", DataFormat::Newer, " \n\t"},
      {"0x1", DataFormat::Newer, "0x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file(), c.text);
    auto format = check_data_format(data_dir());
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, c.expected);
    EXPECT_EQ(read_file(file()), c.after);
  }
}

TEST_F(DataFormatGate, UnreadableFileFails) {
  // These bytes are not valid UTF-8, which is an error, unlike readable text such as "abc".
  write_file(file(), "\xFF\xFE");
  auto invalid = check_data_format(data_dir());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), utils::IoError::Kind::InvalidData);

  fs::remove(file());
  fs::create_directories(file());
  auto directory = check_data_format(data_dir());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), utils::IoError::Kind::IsADirectory);
}

TEST_F(DataFormatGate, AFirstRunThatCannotCreateTheDirectoryFails) {
  write_file(data_dir(), "a file where the data directory should be");
  EXPECT_FALSE(check_data_format(data_dir() / "inner"));
}

}  // namespace
}  // namespace tarvin::backend
