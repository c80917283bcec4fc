// The cross-built test programs run as Windows programs: Win32 answers, the C++ runtime's files
// and threads work, and a UTF-8 path survives the trip through the wide Win32 API.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(WindowsSmoke, RunsAsAWindowsProgram) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  wchar_t module[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  EXPECT_THAT(std::wstring(module), testing::EndsWith(L"windows_smoke_tests.exe"));
}

TEST(WindowsSmoke, WritesAndReadsAUnicodeFileName) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / fs::path(u8"tarvin-смоук");
  fs::create_directories(dir);
  fs::path file = dir / fs::path(u8"файл.txt");
  std::ofstream(file) << "text";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 4u);
  EXPECT_EQ(GetFileAttributesW(file.wstring().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  fs::remove_all(dir);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(WindowsSmoke, ThreadsJoin) {
  std::atomic<int> sum = 0;
  std::vector<std::jthread> threads;
  for (int i = 1; i <= 8; ++i) threads.emplace_back([&sum, i] { sum += i; });
  threads.clear();
  EXPECT_EQ(sum.load(), 36);
}

}  // namespace
