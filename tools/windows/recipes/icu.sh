# ICU, static, with its data library. A cross build of ICU needs a build for this machine first
# (its tools make the data); ICU's own tools do not link statically for Windows and are left out.
# The .pc files name the static libraries (sicu*).
source=icu
jobs=4
build() {
  local src=$PWD/source flags=(--disable-tests --disable-samples --disable-extras --disable-layoutex
    --disable-icu-config --disable-icuio)
  step host-configure
  mkdir host && (cd host && CC=gcc CXX=g++ CFLAGS=-O2 CXXFLAGS=-O2 "$src/configure" \
    --disable-shared --enable-static "${flags[@]}")
  step host-build
  make -C host -j "$jobs"
  step configure
  cross_env
  mkdir cross && (cd cross && "$src/configure" --host="$host" --with-cross-build="$PWD/../host" \
    --prefix="$prefix" --disable-shared --enable-static --with-data-packaging=static \
    --disable-tools "${flags[@]}")
  step build
  make -C cross -j "$jobs"
  step install
  mkdir -p "$prefix/bin"
  make -C cross install
  # The real data library lands in bin/; lib/ gets the empty stub.
  mv "$prefix/bin/sicudt.a" "$prefix/lib/libsicudt.a"
  local pc
  for pc in "$prefix"/lib/pkgconfig/icu-*.pc; do
    sed -i -e 's/-licu/-lsicu/g' -e 's/-lsicudata/-lsicudt/g' "$pc"
  done
  static_by_default "$prefix/include/unicode/uconfig.h" U_STATIC_IMPLEMENTATION
}
