# zlib, the static library only. Debian's source has no mingw makefile, and the library is a
# handful of C files, so they are compiled directly; a zlib.pc serves pkg-config users.
source=zlib
jobs=1
build() {
  cross_env
  step build
  local src
  for src in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    "$CC" -O2 -Wall -D_LARGEFILE64_SOURCE=1 -c "$src.c" -o "$src.o"
  done
  "$AR" rcs libz.a ./*.o
  step install
  install -m644 zlib.h zconf.h "$prefix/include/"
  install -m644 libz.a "$prefix/lib/"
  sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
    -e "s|@sharedlibdir@|\${prefix}/lib|; s|@includedir@|\${prefix}/include|" \
    -e "s|@VERSION@|$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)|" \
    zlib.pc.in >"$prefix/lib/pkgconfig/zlib.pc"
}
