# Expat through autotools (its CMake files miss what Debian's security backports add), library only.
source=expat
jobs=2
build() {
  cross_env
  cd expat
  step autoreconf
  autoreconf -fi >/dev/null
  step configure
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --without-docbook --without-examples --without-tests --without-xmlwf --without-getrandom \
    --without-sys-getrandom
  step build
  make -C lib -j "$jobs"
  step install
  make -C lib install
  make install-pkgconfigDATA install-cmakeconfigDATA 2>/dev/null || make install-pkgconfigDATA
  static_by_default "$prefix/include/expat_external.h" XML_STATIC
}
