source=fmtlib
jobs=2
build() {
  cmake_package -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}
