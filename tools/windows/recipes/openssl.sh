# OpenSSL's mingw64 target, static, libraries and headers only.
source=openssl
jobs=4
build() {
  cross_env
  step configure
  ./Configure mingw64 no-shared no-tests no-module no-engine no-dso --prefix="$prefix" --libdir=lib \
    --openssldir="C:/Program Files/Common Files/SSL" -O2
  step build
  make -j "$jobs" build_libs
  step install
  make install_dev
  rm -f "$prefix"/lib/libcrypto.dll.a "$prefix"/lib/libssl.dll.a
}
