# libzip with zlib only (no encryption, bzip2, lzma or zstd), no tools.
source=libzip
deps=zlib
jobs=2
build() {
  cmake_package -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  static_by_default "$prefix/include/zipconf.h" ZIP_STATIC
}
