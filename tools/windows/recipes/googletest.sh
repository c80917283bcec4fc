# GoogleTest and GoogleMock for the test programs.
source=googletest
jobs=2
build() {
  cmake_package -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
