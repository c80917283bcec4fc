# Qt SVG (the interface's icons) on top of qtbase.
source=qt6-svg
deps=qtbase
jobs=4
# The mirror may stop serving it; the sysroot is then built without it.
optional=1
build() {
  cmake_package -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}
