# cpp-httplib as a header with OpenSSL and zlib support (the tests' fake servers). It stays with
# select(): CPPHTTPLIB_USE_POLL does not build for Windows.
source=cpp-httplib
deps="openssl zlib"
jobs=1
build() {
  step install
  install -m644 httplib.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library
Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' httplib.h)
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
PC
}
