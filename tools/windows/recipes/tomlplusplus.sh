# toml++ is header-only; Debian's source tarball is no longer served, so the installed Debian
# headers are used, with a config of their own that uses them as headers only.
installed=libtomlplusplus-dev
jobs=1
build() {
  step install
  cp -r /usr/include/toml++ "$prefix/include/"
  mkdir -p "$prefix/lib/cmake/tomlplusplus"
  cat >"$prefix/lib/cmake/tomlplusplus/tomlplusplusConfig.cmake" <<'CFG'
if(NOT TARGET tomlplusplus::tomlplusplus)
  get_filename_component(_toml_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_toml_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
  target_compile_features(tomlplusplus::tomlplusplus INTERFACE cxx_std_17)
  unset(_toml_prefix)
endif()
CFG
  sed -n 's/^Version: //p' /usr/lib/x86_64-linux-gnu/pkgconfig/tomlplusplus.pc |
    sed 's/.*/set(PACKAGE_VERSION "&")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT FALSE)/' \
      >"$prefix/lib/cmake/tomlplusplus/tomlplusplusConfigVersion.cmake"
}
