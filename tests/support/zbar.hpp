#pragma once

// Reads a QR code back from a picture with zbar's own decoder, an implementation independent of
// the one that drew it:
//
//   EXPECT_EQ(tarvin::test::zbar_decode(dir.path() / "qr.png"), link);

#include <filesystem>
#include <string>

namespace tarvin::test {

// The text of the one code in the image file, or "<…>" saying why none was read.
std::string zbar_decode(const std::filesystem::path& image);

}  // namespace tarvin::test
