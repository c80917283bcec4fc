# RE2. Debian's source drops the generated Unicode tables; they are made again from Debian's
# unicode-data, as Debian's build does.
source=re2
jobs=2
build() {
  step tables
  [ -e /usr/share/unicode/UnicodeData.txt ] || { echo "unicode-data is missing" >&2; return 1; }
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  [ -e re2/perl_groups.cc ] || perl re2/make_perl_groups.pl >re2/perl_groups.cc
  cmake_package -DRE2_BUILD_TESTING=OFF
  # Only RE2's makefile writes re2.pc.
  cat >"$prefix/lib/pkgconfig/re2.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: ${fetched_version%%+*}
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
PC
}
