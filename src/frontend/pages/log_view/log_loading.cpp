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
// Line feeds a tail must hold so that keeping the last 50,000 lines of it gives the same result
// as of the whole: the one ending the text, and 50,000 before it.
constexpr std::size_t kTailFeeds = kKeptLogLines + 1;

std::span<std::byte> as_writable_bytes(std::string& text, std::size_t offset, std::size_t size) {
  return std::as_writable_bytes(std::span(text.data() + offset, size));
}

// Reads from `offset` to the end of the file as it is now.
std::optional<std::string> read_to_end(const ReadOnlyFile& file, std::uint64_t offset) {
  std::string data;
  while (true) {
    const std::size_t used = data.size();
    data.resize(used + kChunk);
    auto got = file.read_at(offset + used, as_writable_bytes(data, used, kChunk));
    if (!got) return std::nullopt;
    data.resize(used + *got);
    if (*got < kChunk) return data;
  }
}

std::optional<std::string> read_range(const ReadOnlyFile& file, std::uint64_t offset,
                                      std::size_t size) {
  std::string data(size, '\0');
  auto got = file.read_at(offset, as_writable_bytes(data, 0, size));
  if (!got) return std::nullopt;
  data.resize(*got);
  return data;
}

// Where the tail after the `kTailFeeds`-th line feed from the end starts; 0 when there are fewer.
std::optional<std::size_t> tail_cut(std::string_view text) {
  std::size_t found = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == '\n' && ++found == kTailFeeds) return i + 1;
  }
  return std::nullopt;
}

// The end of a large file, from just after a line feed that leaves enough lines to keep.
std::optional<std::pair<std::string, std::uint64_t>> read_tail(const ReadOnlyFile& file,
                                                               std::uint64_t size) {
  std::string tail;
  std::uint64_t start = size;
  std::size_t feeds = 0;
  while (start > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(kChunk, start);
    start -= step;
    auto chunk = read_range(file, start, static_cast<std::size_t>(step));
    if (!chunk || chunk->size() != step) return std::nullopt;
    feeds += static_cast<std::size_t>(std::count(chunk->begin(), chunk->end(), '\n'));
    tail.insert(0, *chunk);
    if (feeds >= kTailFeeds) {
      const std::size_t cut = *tail_cut(tail);
      tail.erase(0, cut);
      return std::pair{std::move(tail), size};
    }
  }
  return std::pair{std::move(tail), size};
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

// The length of the end of `bytes` that cannot be decoded yet: a character cut short, or a CR
// that may be the first half of CR LF.
std::size_t undecodable_tail(std::string_view bytes) {
  std::size_t keep = open_utf8_tail(bytes);
  if (bytes.size() > keep && bytes[bytes.size() - keep - 1] == '\r') ++keep;
  return keep;
}

std::string decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  utils::append_utf8_replacing_invalid(out, bytes);
  return out;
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

// Keeps the complete lines of normalized text, the final line feed dropped.
std::string kept_text(std::string_view normalized) {
  std::string_view kept = keep_last_lines(normalized);
  if (kept.ends_with('\n')) kept.remove_suffix(1);
  return std::string(kept);
}

std::optional<LoadedLog> read_plain(const ReadOnlyFile& file, const FileState& state,
                                    std::uint64_t whole_read_limit) {
  std::string data;
  std::uint64_t bytes_read = 0;
  std::string head;
  if (state.size <= whole_read_limit) {
    auto whole = read_to_end(file, 0);
    if (!whole) return std::nullopt;
    data = std::move(*whole);
    bytes_read = data.size();
    head = data.substr(0, static_cast<std::size_t>(kFollowHeadBytes));
  } else {
    auto tail = read_tail(file, state.size);
    if (!tail) return std::nullopt;
    data = std::move(tail->first);
    bytes_read = tail->second;
    auto first = read_range(file, 0, static_cast<std::size_t>(kFollowHeadBytes));
    if (!first) return std::nullopt;
    head = std::move(*first);
  }

  LoadedLog log;
  const std::size_t lines_end = complete_lines_end(data);
  const std::string_view rest = std::string_view(data).substr(lines_end);
  const std::size_t held = undecodable_tail(rest);
  log.text = kept_text(normalize_line_endings(decode(std::string_view(data).substr(0, lines_end))));
  log.follow.pending_line = decode(rest.substr(0, rest.size() - held));
  log.follow.pending_bytes = std::string(rest.substr(rest.size() - held));
  log.follow.bytes_read = bytes_read;
  log.follow.anchor = anchor_of(state, head);
  fill_lines(log);
  return log;
}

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
  std::string tail;
  std::string carry;  // the start of a character cut by the end of an output chunk
  std::size_t trim_at = 8 * kChunk;
  std::uint64_t offset = 0;
  bool in_member = false;  // a member has begun and not ended
  bool any_member = false;

  auto take = [&](std::string_view produced) {
    std::string piece = carry + std::string(produced);
    const std::size_t open = open_utf8_tail(piece);
    carry = piece.substr(piece.size() - open);
    piece.resize(piece.size() - open);
    if (!utils::is_valid_utf8(piece)) return false;
    tail += piece;
    if (tail.size() > trim_at) {
      if (auto cut = tail_cut(tail)) tail.erase(0, *cut);
      trim_at = std::max(8 * kChunk, 2 * tail.size());
    }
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
  log.text = kept_text(normalize_line_endings(tail));
  log.follow.bytes_read = offset;
  fill_lines(log);
  return log;
}

}  // namespace

std::optional<LoadedLog> read_log_file(const fs::path& path, std::uint64_t whole_read_limit) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  auto state = file->state();
  if (!state) return std::nullopt;
  if (is_gzip_log(path)) return read_gzip(*file);
  return read_plain(*file, *state, whole_read_limit);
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
  // A burst larger than a whole read is loaded from the file's end instead of held in memory.
  if (state->size - follow.bytes_read > kWholeReadLimit) return {PollResult::Kind::Reload, {}};

  auto added = read_range(*file, follow.bytes_read,
                          static_cast<std::size_t>(state->size - follow.bytes_read));
  if (!added) return {};
  follow.bytes_read += added->size();
  if (follow.anchor.head_length < kFollowHeadBytes) {
    auto head = read_range(*file, 0,
                           static_cast<std::size_t>(std::min(kFollowHeadBytes, follow.bytes_read)));
    if (head) follow.anchor = anchor_of(*state, *head);
  }
  std::string bytes = std::move(follow.pending_bytes) + *added;
  const std::size_t held = undecodable_tail(bytes);
  follow.pending_bytes = bytes.substr(bytes.size() - held);
  bytes.resize(bytes.size() - held);
  follow.pending_line += normalize_line_endings(decode(bytes));
  const std::size_t end = complete_lines_end(follow.pending_line);
  if (end == 0) return {};
  PollResult result{PollResult::Kind::Lines, follow.pending_line.substr(0, end)};
  follow.pending_line.erase(0, end);
  return result;
}

}  // namespace tarvin::frontend
