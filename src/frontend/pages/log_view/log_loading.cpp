#include "frontend/pages/log_view/log_loading.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include <zlib.h>

#include "frontend/pages/log_view/log_files.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::frontend {

namespace fs = std::filesystem;
using utils::platform::FileState;
using utils::platform::ReadOnlyFile;

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::span<std::byte> as_writable_bytes(std::string& text, std::size_t offset, std::size_t size) {
  return std::as_writable_bytes(std::span(text.data() + offset, size));
}

std::optional<std::string> read_range(const ReadOnlyFile& file, std::uint64_t offset,
                                      std::size_t size) {
  std::string data(size, '\0');
  auto got = file.read_at(offset, as_writable_bytes(data, 0, size));
  if (!got) return std::nullopt;
  data.resize(*got);
  return data;
}

// Continues the unfinished `line` with `bytes`, keeping only what decides how it shows.
void append_head(std::string& line, std::string_view bytes) {
  if (line.size() < kLogLineHeadBytes)
    line.append(bytes.substr(0, kLogLineHeadBytes - line.size()));
}

// The shown form of `kept`: lines of first bytes separated by "\n", the last one open and left
// out when empty.
std::string shown_lines(std::string_view kept) {
  std::string text;
  text.reserve(kept.size());
  for (std::size_t feed = kept.find('\n'); feed != std::string_view::npos; feed = kept.find('\n')) {
    append_log_line(text, kept.substr(0, feed), true);
    text += '\n';
    kept.remove_prefix(feed + 1);
  }
  if (!kept.empty()) {
    append_log_line(text, kept, false);
  } else if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

// The length of a character cut short at the end of `bytes`.
std::size_t open_utf8_tail(std::string_view bytes) {
  const std::size_t limit = std::min<std::size_t>(3, bytes.size());
  for (std::size_t back = 1; back <= limit; ++back) {
    const std::size_t at = bytes.size() - back;
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if ((byte & 0xC0) == 0x80) continue;
    if (byte < 0xC2 || byte > 0xF4) return 0;
    const utils::Utf8Step step = utils::decode_utf8_step(bytes.substr(at));
    return !step.valid && step.length == back ? back : 0;
  }
  return 0;
}

FollowAnchor anchor_of(const FileState& state, std::string_view head) {
  utils::Sha1 sha1;
  sha1.update(head);
  return {state.identity, head.size(), sha1.finish()};
}

void fill_lines(LoadedLog& log) {
  if (log.text.empty()) return;
  log.line_marks = mark_log_lines(log.text, std::nullopt);
  log.line_starts = compute_line_starts(log.text, 0, true);
  log.folds = compute_folds(log.line_marks);
}

// Bytes [start, end) of a file.
struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct PlainLayout {
  std::vector<ByteSpan> lines;      // the complete lines kept, without their feeds, the last first
  std::uint64_t pending_start = 0;  // one past the last line feed; 0 without one
};

// Walks back from the end of a plain file to the first line it keeps: the last 50,000 complete
// lines, as many as their first bytes fit in kKeptLogBytes. Only line feeds are looked at: an
// endless line is passed through, not held.
std::optional<PlainLayout> find_kept_lines(const ReadOnlyFile& file, std::uint64_t size) {
  PlainLayout layout;
  std::optional<std::uint64_t> line_end;  // the feed that ends the line being walked through
  std::size_t budget = 0;
  // Keeps the line from `start` to the feed last passed; false once no earlier line is wanted.
  auto keep = [&](std::uint64_t start) {
    const std::uint64_t length = *line_end - start;
    const std::size_t cost =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kLogLineHeadBytes)) + 1;
    if (!layout.lines.empty() && budget + cost > kKeptLogBytes) return false;
    layout.lines.push_back({start, *line_end});
    budget += cost;
    return layout.lines.size() < kKeptLogLines;
  };
  std::string chunk;
  for (std::uint64_t position = size; position > 0;) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, position));
    position -= step;
    chunk.resize(step);
    auto got = file.read_at(position, as_writable_bytes(chunk, 0, step));
    if (!got || *got != step) return std::nullopt;
    for (std::string_view bytes(chunk);;) {
      const std::size_t feed = bytes.rfind('\n');
      if (feed == std::string_view::npos) break;
      const std::uint64_t at = position + feed;
      if (line_end && !keep(at + 1)) return layout;
      if (!line_end) layout.pending_start = at + 1;
      line_end = at;
      bytes = bytes.substr(0, feed);
    }
  }
  if (line_end) keep(0);
  return layout;
}

std::optional<LoadedLog> read_plain(const ReadOnlyFile& file, const FileState& state) {
  auto layout = find_kept_lines(file, state.size);
  if (!layout) return std::nullopt;
  // The first bytes of each kept line in file order, then those of the unfinished line.
  std::vector<ByteSpan> heads;
  heads.reserve(layout->lines.size() + 1);
  for (auto line = layout->lines.rbegin(); line != layout->lines.rend(); ++line)
    heads.push_back({line->start, line->start + std::min(line->end - line->start,
                                                         std::uint64_t{kLogLineHeadBytes})});
  heads.push_back(
      {layout->pending_start, layout->pending_start + std::min(state.size - layout->pending_start,
                                                               std::uint64_t{kLogLineHeadBytes})});

  // Lines that only a line feed separates are read in one go; a cut line's rest is skipped.
  std::string kept;
  for (std::size_t first = 0; first < heads.size();) {
    std::size_t past = first + 1;
    while (past < heads.size() && heads[past].start == heads[past - 1].end + 1) ++past;
    const std::uint64_t from = heads[first].start;
    const auto length = static_cast<std::size_t>(heads[past - 1].end - from);
    auto run = read_range(file, from, length);
    if (!run || run->size() != length) return std::nullopt;
    for (std::size_t i = first; i < past; ++i) {
      if (i > 0) kept += '\n';
      kept.append(*run, static_cast<std::size_t>(heads[i].start - from),
                  static_cast<std::size_t>(heads[i].end - heads[i].start));
    }
    first = past;
  }
  // `kept` ends with the unfinished line, which waits for its line feed.
  const std::size_t pending_at = kept.rfind('\n');
  LoadedLog log;
  if (pending_at == std::string::npos) {
    log.follow.pending_line = std::move(kept);
  } else {
    log.follow.pending_line = kept.substr(pending_at + 1);
    kept.resize(pending_at + 1);
    log.text = shown_lines(kept);
    log.text.erase(0, log.text.size() - keep_last_lines(log.text).size());
  }
  log.follow.bytes_read = state.size;
  auto head = read_range(file, 0, static_cast<std::size_t>(std::min(kFollowHeadBytes, state.size)));
  if (!head) return std::nullopt;
  log.follow.anchor = anchor_of(state, *head);
  fill_lines(log);
  return log;
}

// The last lines of a stream, each kept to the bytes that decide how it shows, trimmed to what a
// load keeps whenever they have doubled.
class StreamTail {
 public:
  void append(std::string_view bytes) {
    std::size_t copied = 0;  // bytes before it are kept or dropped
    std::size_t line = 0;    // where the open line continues
    while (true) {
      const std::size_t feed = bytes.find('\n', line);
      const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
      const std::size_t room = kLogLineHeadBytes - open_length_;
      if (end - line > room) {
        kept_.append(bytes.substr(copied, line + room - copied));
        copied = end;
        open_length_ = kLogLineHeadBytes;
      } else {
        open_length_ += end - line;
      }
      if (feed == std::string_view::npos) break;
      open_length_ = 0;
      line = feed + 1;
    }
    kept_.append(bytes.substr(copied));
    if (kept_.size() > trim_at_) {
      kept_.erase(0, kept_.size() - keep_last_lines(kept_).size());
      trim_at_ = std::max(8 * kChunk, 2 * kept_.size());
    }
  }
  // The kept lines separated by "\n", the last one open.
  std::string_view kept() const noexcept { return kept_; }

 private:
  std::string kept_;
  std::size_t open_length_ = 0;  // bytes of the open line kept
  std::size_t trim_at_ = 8 * kChunk;
};

// Inflates every gzip member in turn, checking UTF-8 as it goes and keeping only a bounded tail.
std::optional<LoadedLog> read_gzip(const ReadOnlyFile& file) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  std::string input(kChunk, '\0');
  std::string output(kChunk, '\0');
  StreamTail tail;
  std::string carry;  // the start of a character cut by the end of an output chunk
  std::uint64_t offset = 0;
  bool in_member = false;  // a member has begun and not ended
  bool any_member = false;

  auto take = [&](std::string_view produced) {
    std::string piece = carry + std::string(produced);
    const std::size_t open = open_utf8_tail(piece);
    carry = piece.substr(piece.size() - open);
    piece.resize(piece.size() - open);
    if (!utils::is_valid_utf8(piece)) return false;
    tail.append(piece);
    return true;
  };

  while (true) {
    auto got = file.read_at(offset, as_writable_bytes(input, 0, kChunk));
    if (!got) return std::nullopt;
    offset += *got;
    if (*got == 0) break;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(*got);
    while (stream.avail_in > 0) {
      if (!in_member) {
        if (any_member && inflateReset(&stream) != Z_OK) return std::nullopt;
        in_member = true;
        any_member = true;
      }
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
      const std::size_t produced = output.size() - stream.avail_out;
      if (!take(std::string_view(output.data(), produced))) return std::nullopt;
      if (status == Z_STREAM_END) in_member = false;
      if (status == Z_BUF_ERROR && produced == 0 && stream.avail_in > 0) return std::nullopt;
    }
  }
  // Drain what inflate still holds back for the last member.
  while (in_member) {
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&stream, Z_FINISH);
    const std::size_t produced = output.size() - stream.avail_out;
    if (!take(std::string_view(output.data(), produced))) return std::nullopt;
    if (status == Z_STREAM_END) {
      in_member = false;
    } else if (produced == 0) {
      return std::nullopt;  // cut short
    }
  }
  if (!any_member || !carry.empty()) return std::nullopt;

  LoadedLog log;
  log.text = shown_lines(tail.kept());
  log.text.erase(0, log.text.size() - keep_last_lines(log.text).size());
  log.follow.bytes_read = offset;
  fill_lines(log);
  return log;
}

}  // namespace

std::optional<LoadedLog> read_log_file(const fs::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  auto state = file->state();
  if (!state) return std::nullopt;
  if (is_gzip_log(path)) return read_gzip(*file);
  return read_plain(*file, *state);
}

PollResult poll_log_file(const fs::path& path, FollowState& follow, bool load_failed) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return {};
  auto state = file->state();
  if (!state) return {};
  if (state->size < follow.bytes_read || (state->size != 0 && load_failed))
    return {PollResult::Kind::Reload, {}};
  if (load_failed) return {};
  if (state->identity != follow.anchor.identity) return {PollResult::Kind::Reload, {}};
  // A new run truncated the file and wrote past the old end within one tick: same name, same
  // file, longer, but a different beginning.
  if (follow.anchor.head_length > 0) {
    auto head = read_range(*file, 0, static_cast<std::size_t>(follow.anchor.head_length));
    if (!head) return {};
    if (head->size() != follow.anchor.head_length || anchor_of(*state, *head) != follow.anchor)
      return {PollResult::Kind::Reload, {}};
  }
  if (state->size == follow.bytes_read) return {};
  // More than a load keeps is loaded from the file's end instead of read through.
  if (state->size - follow.bytes_read > kKeptLogBytes) return {PollResult::Kind::Reload, {}};

  auto added = read_range(*file, follow.bytes_read,
                          static_cast<std::size_t>(state->size - follow.bytes_read));
  if (!added) return {};
  follow.bytes_read += added->size();
  if (follow.anchor.head_length < kFollowHeadBytes) {
    auto head = read_range(*file, 0,
                           static_cast<std::size_t>(std::min(kFollowHeadBytes, follow.bytes_read)));
    if (head) follow.anchor = anchor_of(*state, *head);
  }
  PollResult result{PollResult::Kind::Lines, {}};
  std::string_view rest = *added;
  for (std::size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
    append_head(follow.pending_line, rest.substr(0, feed));
    append_log_line(result.lines, follow.pending_line, true);
    result.lines += '\n';
    follow.pending_line.clear();
    rest.remove_prefix(feed + 1);
  }
  append_head(follow.pending_line, rest);
  if (result.lines.empty()) return {};
  return result;
}

}  // namespace tarvin::frontend
