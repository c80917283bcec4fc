# libcurl with OpenSSL, HTTP and HTTPS only; no HTTP/2, IDN or PSL. Debian's last two patches make
# the GnuTLS and NSS flavours, so they are reversed as Debian's own rules do for the OpenSSL one.
source=curl
deps="openssl zlib"
jobs=2
build() {
  step unpatch
  patch -R -p1 <debian/patches/99_nss.patch >/dev/null
  patch -R -p1 <debian/patches/90_gnutls.patch >/dev/null
  cmake_package -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DHTTP_ONLY=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCMAKE_FIND_LIBRARY_SUFFIXES=.a
  static_by_default "$prefix/include/curl/curl.h" CURL_STATICLIB
}
