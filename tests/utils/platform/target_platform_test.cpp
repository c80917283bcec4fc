/*
 * Pins the fields of the fixed Windows profile and of the host's profile, and how an architecture
 * changes the natives key.
 */
#include "utils/platform/target_platform.hpp"

#include <gtest/gtest.h>

namespace tarvin::utils::platform {
namespace {

TEST(TargetPlatformProfiles, WindowsProfileIsFixed) {
  const TargetPlatform& windows = TargetPlatform::windows_x86_64();
  EXPECT_EQ(windows.os, "windows");
  EXPECT_EQ(windows.arch, "x86_64");
  EXPECT_EQ(windows.classpath_separator, ';');
  EXPECT_EQ(windows.path_separator, '\\');
  EXPECT_EQ(windows.runtime_archive, RuntimeArchiveKind::Zip);
  EXPECT_EQ(windows.java_executable, "java.exe");
  EXPECT_EQ(windows.natives_key(), "windows");
  EXPECT_TRUE(windows.has_feature("has_custom_resolution"));
  EXPECT_FALSE(windows.has_feature("is_demo_user"));
}

TEST(TargetPlatformProfiles, HostProfileDescribesThisMachine) {
  // System and architecture have separate compile-time guards, so Linux on another processor still
  // checks the first group, while a build matching neither checks just the feature.
  const TargetPlatform& host = TargetPlatform::host();
#if defined(__linux__)
  EXPECT_EQ(host.os, "linux");
  EXPECT_EQ(host.classpath_separator, ':');
  EXPECT_EQ(host.path_separator, '/');
  EXPECT_EQ(host.runtime_archive, RuntimeArchiveKind::TarGz);
  EXPECT_EQ(host.java_executable, "java");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(host.arch, "x86_64");
  EXPECT_EQ(host.natives_key(), host.os);
#endif
  EXPECT_TRUE(host.has_feature("has_custom_resolution"));
}

TEST(TargetPlatformProfiles, NativesKeyCarriesArmSuffixes) {
  // Both ARM names are appended after a hyphen, while x86_64 and x86 leave the system name bare:
  // "linux" with "arm32" gives "linux-arm32", "osx" with "x86" stays "osx".
  EXPECT_EQ(append_arch_suffix("windows", "x86_64"), "windows");
  EXPECT_EQ(append_arch_suffix("windows", "arm64"), "windows-arm64");
  EXPECT_EQ(append_arch_suffix("linux", "arm32"), "linux-arm32");
  EXPECT_EQ(append_arch_suffix("osx", "x86"), "osx");
}

}  // namespace
}  // namespace tarvin::utils::platform
