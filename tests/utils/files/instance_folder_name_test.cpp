#include "utils/files/instance_folder_name.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "utils/files/checked_path.hpp"

namespace tarvin::utils {
namespace {

using Taken = std::set<std::string, std::less<>>;

TEST(InstanceFolderName, DerivesTheFolderNameOfADisplayName) {
  struct Row {
    std::string_view display_name;
    std::string_view folder_name;
  };
  const Row rows[] = {
      {"My instance", "my-instance"},
      {"\xD0\x9C\xD0\xBE\xD0\xB9 \xD0\xB8\xD0\xBD\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD1\x81",
       "moi-instans"},  // Мой инстанс
      {"  Hello   World  ", "hello-world"},
      {"a_b.c-d", "a-b-c-d"},
      {"--Test--", "test"},
      {"R&D Pack!", "rd-pack"},
      {"1.20.1 Forge", "1-20-1-forge"},
      {"\xD0\x81\xD0\xB6\xD0\xB8\xD0\xBA", "iozhik"},         // Ёжик
      {"\xD0\x9E\xD0\xB1\xD1\x8A\xD1\x91\xD0\xBC", "obiom"},  // Объём
      {"\xD0\x9F\xD1\x8C\xD0\xB5\xD1\x81\xD0\xB0", "pesa"},   // Пьеса
      {"Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0-vu", "cafe-deja-vu"},  // Café Déjà-vu
      {"Stra\xC3\x9F"
       "e",
       "strasse"},                                // Straße
      {"\xE4\xB8\xAD\xE6\x96\x87", "zhong-wen"},  // 中文
      {"\xC2\xBD", "12"},                         // ½
      {"\xE2\x82\xAC"
       "100",
       "eur100"},                        // €100
      {"\xF0\x9F\x98\x80", "instance"},  // an emoji
      {"\xD0\xAA", "instance"},          // Ъ
      {"", "instance"},
      // The flag survives dropped characters.
      {"a!-b", "a-b"},
      {"a-!-b", "a-b"},
      // A character the table cannot spell leaves only its placeholder's punctuation, which the
      // filter drops: it neither splits a word nor starts one.
      {"a\xCD\xB8"
       "b",
       "ab"},  // U+0378, unassigned
      {"a\xE0\xA0\x80"
       "b",
       "ab"},                        // U+0800, in a block the table fills wholesale
      {"\xEE\x80\x80", "instance"},  // U+E000, private use
      // Unicode white space at the ends is trimmed; inside it is one character of the table.
      {"\xE3\x80\x80Pack\xC2\xA0One\xE3\x80\x80", "pack-one"},
      // Hostile names still give one safe component.
      {"..", "instance"},
      {"../../etc/passwd", "etcpasswd"},
      {"C:\\Windows\\System32", "cwindowssystem32"},
      {std::string_view("a\0b", 3), "ab"},
      {"\xFF\xFE bad \xC0\xAF utf8", "bad-utf8"},
  };
  for (const Row& row : rows) {
    const std::string name = unique_instance_folder_name(row.display_name, Taken{});
    EXPECT_EQ(name, row.folder_name) << row.display_name;
    EXPECT_TRUE(check_path_component(name).has_value()) << name;
  }
}

TEST(InstanceFolderName, MakesTheNameUniqueAmongTakenNames) {
  struct Row {
    std::string_view display_name;
    Taken taken;
    std::string_view folder_name;
  };
  const Row rows[] = {
      {"My instance", {"my-instance"}, "my-instance-2"},
      {"My instance", {"my-instance", "my-instance-2"}, "my-instance-3"},
      {"My instance", {"my-instance-2"}, "my-instance"},
      {"Pack 1", {"pack-1"}, "pack-1-2"},
      {"\xF0\x9F\x98\x80", {"instance"}, "instance-2"},
      // A folder Windows would take for the same one is taken too, on every platform.
      {"My instance", {"My-Instance"}, "my-instance-2"},
      {"My instance", {"my-instance."}, "my-instance-2"},
      {"My instance", {"MY-INSTANCE ", "my-instance-2"}, "my-instance-3"},
      // Device names get a suffix as a taken name does; a dot before an extension is a hyphen
      // here, so "con.txt" is no device name any more.
      {"CON", {}, "con-2"},
      {"Nul", {"nul-2"}, "nul-3"},
      {"aux", {}, "aux-2"},
      {"COM1", {}, "com1-2"},
      {"lpt9", {}, "lpt9-2"},
      {"Con.txt", {}, "con-txt"},
      {"prn.", {}, "prn-2"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(unique_instance_folder_name(row.display_name, row.taken), row.folder_name)
        << row.display_name;
  }
}

TEST(InstanceFolderName, LongNamesAreCutBeforeTheSuffix) {
  const std::string a64(kMaxInstanceFolderBaseBytes, 'a');
  struct Row {
    std::string display_name;
    Taken taken;
    std::string folder_name;
  };
  const Row rows[] = {
      {std::string(300, 'a'), {}, a64},
      {std::string(300, 'a'), {a64}, a64 + "-2"},
      // A cut right after a separator leaves no hyphen at the end.
      {std::string(63, 'a') + " " + std::string(100, 'b'), {}, std::string(63, 'a')},
      // Transliteration may make a name longer; the cut counts what is written.
      {[] {
         std::string zh;
         for (int i = 0; i < 150; ++i) zh += "\xD0\x96";  // Ж, "Zh"
         return zh;
       }(),
       {},
       [] {
         std::string out;
         for (int i = 0; i < 32; ++i) out += "zh";
         return out;
       }()},
  };
  for (const Row& row : rows) {
    const std::string name = unique_instance_folder_name(row.display_name, row.taken);
    EXPECT_EQ(name, row.folder_name) << row.display_name;
    EXPECT_LE(instance_folder_base_name(row.display_name).size(), kMaxInstanceFolderBaseBytes);
  }
}

}  // namespace
}  // namespace tarvin::utils
