# The C++ QR code generator. Only its upstream tarball is served, which builds with its Makefile.
source=qr-code-generator
need=orig
jobs=1
build() {
  cross_env
  step build
  make -C cpp CXX="$CXX" AR="$AR" CXXFLAGS="-std=c++11 -O2" libqrcodegencpp.a
  step install
  mkdir -p "$prefix/include/qrcodegen"
  install -m644 cpp/qrcodegen.hpp "$prefix/include/qrcodegen/"
  install -m644 cpp/libqrcodegencpp.a "$prefix/lib/"
  cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library in multiple languages - C++ version
Version: ${fetched_version%%-*}
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
PC
}
