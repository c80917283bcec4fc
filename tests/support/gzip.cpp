/*
 * Compresses each part into a gzip member of its own and appends it to one string. A zlib error
 * becomes a test failure; when a member cannot be started, the members made so far are returned.
 */
#include "support/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tarvin::test {

std::string gzip(const std::vector<std::string>& members) {
  std::string out;
  for (const std::string& member : members) {
    z_stream stream{};
    // 15 + 16: the largest window, in a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      ADD_FAILURE() << "zlib could not start a gzip member";
      return out;
    }
    const std::size_t start = out.size();
    // deflateBound gives the worst case, so a single deflate call has room to finish; the string
    // is cut back to the bytes written afterwards.
    out.resize(start + deflateBound(&stream, static_cast<uLong>(member.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    stream.avail_out = static_cast<uInt>(out.size() - start);
    const int ended = deflate(&stream, Z_FINISH);
    out.resize(start + stream.total_out);
    deflateEnd(&stream);
    if (ended != Z_STREAM_END) ADD_FAILURE() << "zlib did not finish a gzip member: " << ended;
  }
  return out;
}

}  // namespace tarvin::test
