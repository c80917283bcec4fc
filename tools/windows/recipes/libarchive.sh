# libarchive with zlib only, no tools. Its cross try_run needs Wine as the emulator (the toolchain
# sets it); the static library is built as libarchive_static and renamed to what libarchive.pc
# names.
source=libarchive
deps=zlib
jobs=2
build() {
  cmake_package -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_INSTALL=ON -DENABLE_ZLIB=ON
  mv "$prefix/lib/libarchive_static.a" "$prefix/lib/libarchive.a"
  rm -f "$prefix/lib/libarchive.dll.a" "$prefix/bin/libarchive.dll"
  static_by_default "$prefix/include/archive.h" LIBARCHIVE_STATIC
  static_by_default "$prefix/include/archive_entry.h" LIBARCHIVE_STATIC
}
