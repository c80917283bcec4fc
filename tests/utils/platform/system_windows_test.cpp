// The Windows halves of the platform layer against the system itself (Wine in the test run): the
// registry, the known folders, the memory figure, paths longer than the old 260-character limit,
// replacing a file someone holds open and the shell's opener.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "utils/files/files.hpp"
#include "utils/files/long_path.hpp"
#include "utils/java/discovery.hpp"
#include "utils/platform/app_data.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/memory.hpp"
#include "utils/platform/opener.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/registry.hpp"

namespace tarvin::utils::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::wstring wide(std::string_view utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// One of the predefined roots (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) redirected, for this process
// and the life of the object, to a volatile key of its own: the test writes what it needs there
// and the machine's registry stays as it was.
class PrivateRoot {
 public:
  explicit PrivateRoot(HKEY predefined) : predefined_(predefined) {
    static int made = 0;
    name_ = L"Software\\TarvinTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++made);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &root_, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(predefined_, root_), ERROR_SUCCESS);
  }
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;
  ~PrivateRoot() {
    RegOverridePredefKey(predefined_, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }

  // A value of the key at `path` (made when missing) with the bytes as given.
  void set_bytes(std::string_view path, std::string_view name, DWORD type, const void* bytes,
                 std::size_t size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root_, wide(path).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    const std::wstring value_name = wide(name);
    EXPECT_EQ(RegSetValueExW(key, name.empty() ? nullptr : value_name.c_str(), 0, type,
                             static_cast<const BYTE*>(bytes), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A text value with its terminating NUL, as programs store them.
  void set_text(std::string_view path, std::string_view name, std::string_view text,
                DWORD type = REG_SZ) {
    const std::wstring units = wide(text);
    set_bytes(path, name, type, units.c_str(), (units.size() + 1) * sizeof(wchar_t));
  }

 private:
  HKEY predefined_;
  HKEY root_ = nullptr;
  std::wstring name_;
};

const JavaVendorKey& vendor_key(std::string_view key) {
  for (const auto& vendor : java_vendor_keys()) {
    if (vendor.key == key) return vendor;
  }
  ADD_FAILURE() << "no vendor key " << key;
  return java_vendor_keys().front();
}

fs::path java_exe_below(std::string_view home) { return path_from_utf8(home) / "bin" / "java.exe"; }

TEST(WindowsRegistry, TheJavaSearchReadsTheVendorKeysOfTheSystemRegistry) {
  PrivateRoot machine(HKEY_LOCAL_MACHINE);
  const std::string adoptium = "SOFTWARE\\Eclipse Adoptium\\JDK";
  machine.set_text(adoptium + "\\17.0.9.9-hotspot\\hotspot\\MSI", "Path",
                   "C:\\Program Files\\Eclipse Adoptium\\jdk-17.0.9.9-hotspot\\");
  machine.set_text(adoptium + "\\17.0.9.9-hotspot\\hotspot\\MSI", "Version", "17.0.9.9");
  // No version: nothing. A home stored as a number: nothing.
  machine.set_text(adoptium + "\\11-hotspot\\hotspot\\MSI", "Path", "C:\\jdk-11");
  const DWORD number = 11;
  machine.set_text(adoptium + "\\12-hotspot\\hotspot\\MSI", "Version", "12.0.2");
  machine.set_bytes(adoptium + "\\12-hotspot\\hotspot\\MSI", "Path", REG_DWORD, &number,
                    sizeof number);
  // A home beyond any fixed buffer, in letters outside ASCII, stored as an expandable string.
  const std::string far_home = "D:\\Программы\\" + std::string(400, 'j');
  machine.set_text("SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome", far_home, REG_EXPAND_SZ);
  machine.set_text("SOFTWARE\\JavaSoft\\JDK\\21", "Version", "21.0.1");
  machine.set_text("SOFTWARE\\Azul Systems\\Zulu\\zulu-8", "InstallationPath", "%ZULU%\\zulu8");
  machine.set_text("SOFTWARE\\Azul Systems\\Zulu\\zulu-8", "Version", "1.8.0_392");

  const Registry& registry = system_registry();
  EXPECT_THAT(scan_registry_vendor_key(registry, vendor_key(adoptium), "java.exe"),
              ElementsAre(JavaCandidate{
                  "17.0.9.9",
                  java_exe_below("C:\\Program Files\\Eclipse Adoptium\\jdk-17.0.9.9-hotspot\\")}));
  EXPECT_THAT(scan_registry_vendor_key(registry, vendor_key("SOFTWARE\\JavaSoft\\JDK"), "java.exe"),
              ElementsAre(JavaCandidate{"21.0.1", java_exe_below(far_home)}));
  EXPECT_THAT(
      scan_registry_vendor_key(registry, vendor_key("SOFTWARE\\Azul Systems\\Zulu"), "java.exe"),
      ElementsAre(JavaCandidate{"1.8.0_392", java_exe_below("%ZULU%\\zulu8")}));
  EXPECT_THAT(
      scan_registry_vendor_key(registry, vendor_key("SOFTWARE\\BellSoft\\Liberica"), "java.exe"),
      ::testing::IsEmpty());

  // The whole search, with nothing on the PATH: the registry names the runtime.
  test::TempDir temp;
  const JavaSearchPlaces places{.registry = &registry, .executable = "java.exe"};
  const JavaProbeOptions options{.path_variable = (temp.path() / "empty").string()};
  EXPECT_EQ(find_installed_java("21", temp.path() / "data", places, options),
            (JavaCandidate{"21.0.1", java_exe_below(far_home)}));
  EXPECT_EQ(find_installed_java("8", temp.path() / "data", places, options),
            (JavaCandidate{"1.8.0_392", java_exe_below("%ZULU%\\zulu8")}));
  EXPECT_EQ(find_installed_java("11", temp.path() / "data", places, options), std::nullopt);
}

TEST(WindowsRegistry, ValuesKeepTheirTypeAndEveryByte) {
  PrivateRoot machine(HKEY_LOCAL_MACHINE);
  machine.set_text("SOFTWARE\\Tarvin\\Values", "", "default");
  const wchar_t multi[] = L"one\0two\0";
  machine.set_bytes("SOFTWARE\\Tarvin\\Values", "Multi", REG_MULTI_SZ, multi, sizeof multi);
  const std::string big(70000, 'x');  // far beyond any buffer on the stack
  machine.set_text("SOFTWARE\\Tarvin\\Values", "Big", big);
  machine.set_text("SOFTWARE\\Tarvin\\Values\\Зима", "", "");
  machine.set_text("SOFTWARE\\Tarvin\\Values\\Summer", "", "");

  auto key = system_registry().open_local_machine(u"SOFTWARE\\Tarvin\\Values");
  ASSERT_NE(key, nullptr);
  EXPECT_THAT(key->subkey_names(), UnorderedElementsAre(std::optional<std::u16string>(u"Зима"),
                                                        std::optional<std::u16string>(u"Summer")));
  auto text_of = [&](std::u16string_view name) -> std::optional<std::string> {
    auto value = key->value(name);
    if (!value) return std::nullopt;
    return registry_value_text(*value);
  };
  EXPECT_EQ(text_of(u""), "default");
  EXPECT_EQ(text_of(u"Multi"), "one\ntwo");
  EXPECT_EQ(key->value(u"Multi")->type, kRegistryMultiString);
  EXPECT_EQ(text_of(u"Big"), big);
  EXPECT_EQ(key->value(u"Missing"), std::nullopt);
  EXPECT_EQ(system_registry().open_local_machine(u"SOFTWARE\\Tarvin\\Missing"), nullptr);
}

TEST(WindowsKnownFolders, TheRoamingApplicationDataFolderIsTheUsersAppData) {
  auto folder = roaming_app_data_dir();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << *folder;
  EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
  // The environment names the same folder by another road.
  const wchar_t* app_data = _wgetenv(L"APPDATA");
  ASSERT_NE(app_data, nullptr);
  EXPECT_TRUE(fs::equivalent(*folder, fs::path(app_data))) << *folder << " " << app_data;
}

TEST(WindowsMemory, TheTotalIsThePhysicalMemoryOfTheMachine) {
  auto total = total_physical_memory_bytes();
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 64ull << 20);
  // Under Wine the host's own figure can be read too: the same memory, counted in whole pages.
  std::ifstream meminfo("Z:\\proc\\meminfo");
  std::string label;
  std::uint64_t kibibytes = 0;
  if (meminfo >> label >> kibibytes && label == "MemTotal:") {
    const std::uint64_t host = kibibytes * 1024;
    EXPECT_LT(*total > host ? *total - host : host - *total, 64u * 1024) << host;
  }
}

TEST(WindowsLongPaths, FoldersAndFilesBeyondTwoHundredSixtyCharacters) {
  test::TempDir temp;
  const fs::path top = temp.path() / std::string(60, 'a');
  fs::path deep = top;
  for (char letter : std::string_view("bcdef"))
    deep /= path_from_utf8(std::string(50, letter) + "-Ω");
  const fs::path file = deep / "data.json";
  ASSERT_GT(file.native().size(), 300u);

  ASSERT_TRUE(write_file_atomic(file, std::string_view("{\"long\": true}")));
  auto read = read_whole_file(file);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "{\"long\": true}");

  auto entries = list_dir_entries(deep);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, file);
  EXPECT_TRUE((*entries)[0].is_file);
  auto files = list_files_recursive(top);
  ASSERT_TRUE(files);
  EXPECT_THAT(*files, ElementsAre(file));

  auto long_form = to_long_path(deep);
  ASSERT_TRUE(long_form) << long_form.error().message();
  EXPECT_EQ(*long_form, deep);

  ASSERT_TRUE(remove_dir_all_async(top));
  EXPECT_FALSE(fs::exists(top));
}

// The replacement waits a while for the handles in its way, not for ever: one that stays open
// is the system's refusal, and nothing moves.
TEST(WindowsReplaceFile, ATargetHeldOpenThroughoutIsRefusedAndStaysAsItWas) {
  test::TempDir temp;
  const fs::path from = temp.path() / "instance.json.new";
  const fs::path to = temp.path() / "instance.json";
  test::write_file(from, "new");
  test::write_file(to, "old");
  HANDLE held =
      CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  auto refused = replace_file(from, to);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), ERROR_ACCESS_DENIED) << refused.error().message();
  EXPECT_EQ(test::read_file(from), "new");
  EXPECT_EQ(test::read_file(to), "old");

  CloseHandle(held);
  auto replaced = replace_file(from, to);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(test::read_file(to), "new");
  EXPECT_FALSE(fs::exists(from));
}

// Registers the process child as the shell's handler of web links, of files ending in
// ".tarvin-test" and of folders; each start writes what it was handed to its own file.
class WindowsOpener : public ::testing::Test {
 protected:
  WindowsOpener() {
    auto handler = [&](std::string_view record) {
      return "\"" + fs::path(TARVIN_PROCESS_CHILD).string() + "\" record \"" +
             (temp_.path() / record).string() + "\" \"%1\"";
    };
    classes_.set_text("http\\shell\\open\\command", "", handler("http"));
    classes_.set_text("https\\shell\\open\\command", "", handler("https"));
    classes_.set_text(".tarvin-test", "", "TarvinTest.File");
    classes_.set_text("TarvinTest.File\\shell\\open\\command", "", handler("file"));
    classes_.set_text("Folder\\shell\\open\\command", "", handler("folder"));
    classes_.set_text("Directory\\shell\\open\\command", "", handler("folder"));
  }

  // What the handler of that kind was handed, once it has written it.
  std::optional<std::string> handed(std::string_view record) const {
    const fs::path path = temp_.path() / record;
    if (!test::eventually([&] { return fs::exists(path); })) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test::TempDir temp_;
  PrivateRoot classes_{HKEY_CLASSES_ROOT};
};

TEST_F(WindowsOpener, LinksGoToTheirSchemesHandlerAsOneSerialisedArgument) {
  auto opener = system_link_opener();
  ASSERT_TRUE(opener->open_link("http://127.0.0.1:9/путь?q=a b&r=\"x\""));
  EXPECT_EQ(handed("http"), "http://127.0.0.1:9/%D0%BF%D1%83%D1%82%D1%8C?q=a%20b&r=%22x%22\n");
  ASSERT_TRUE(opener->open_link("https://127.0.0.1:9/sign-in"));
  EXPECT_EQ(handed("https"), "https://127.0.0.1:9/sign-in\n");

  for (std::string_view refused :
       {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)"}) {
    auto result = opener->open_link(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().kind(), IoError::Kind::InvalidInput) << refused;
  }
}

TEST_F(WindowsOpener, FilesAndFoldersGoToTheProgramTheSystemAssociates) {
  auto opener = system_path_opener();
  const fs::path file = temp_.path() / "crash report.tarvin-test";
  test::write_file(file, "report");
  ASSERT_TRUE(opener->open_path(file));
  EXPECT_EQ(handed("file"), file.string() + "\n");

  // A relative path is made absolute first.
  const fs::path folder = temp_.path() / "screenshots";
  fs::create_directories(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(temp_.path());
  auto opened = opener->open_path("screenshots");
  fs::current_path(previous);
  ASSERT_TRUE(opened) << opened.error().message();
  auto folder_handed = handed("folder");
  ASSERT_TRUE(folder_handed);
  EXPECT_TRUE(fs::equivalent(folder_handed->substr(0, folder_handed->size() - 1), folder))
      << *folder_handed;
}

}  // namespace
}  // namespace tarvin::utils::platform
