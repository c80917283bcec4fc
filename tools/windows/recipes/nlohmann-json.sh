# nlohmann-json is header-only: the installed Debian headers and their CMake config, which finds
# its prefix from where it lies.
installed=nlohmann-json3-dev
jobs=1
build() {
  step install
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  if [ -e /usr/share/pkgconfig/nlohmann_json.pc ]; then
    mkdir -p "$prefix/share/pkgconfig"
    sed "s|/usr|$prefix|" /usr/share/pkgconfig/nlohmann_json.pc >"$prefix/share/pkgconfig/nlohmann_json.pc"
  fi
}
