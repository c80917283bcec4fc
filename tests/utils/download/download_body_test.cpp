// Bodies written and digested on the writer pool: the file holds the bytes in the order they
// came, the digest is theirs, a failed write is the outcome, and an abandoned body takes nothing
// from the others.

#include "utils/download/detail/download_body.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/digest.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::utils::detail {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 777;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A new file; a failure to create it ends the test with the exception.
platform::OutputFile open_for_writing(const std::filesystem::path& path) {
  return platform::OutputFile::open(path, platform::OutputFile::Mode::CreateNew,
                                    std::filesystem::perms(0644))
      .value();
}

// Ends the body and waits for the pool to settle it (a short body settles at once, without the
// call).
BodyWriter::Outcome settle(BodyWriter& writer) {
  std::promise<void> settled;
  std::atomic<int> calls{0};
  const bool at_once = writer.end([&] {
    if (calls.fetch_add(1) == 0) settled.set_value();
  });
  if (!at_once) {
    EXPECT_EQ(settled.get_future().wait_for(30s), std::future_status::ready);
  }
  EXPECT_TRUE(writer.settled());
  EXPECT_EQ(calls.load(), at_once ? 0 : 1);
  return writer.take_outcome();
}

TEST(BodyWriter, WritesAndDigestsEverySizeInOrder) {
  // Written where they arrive (empty, short), merged blocks on the pool, more than one body
  // queues at once, and a body the digest follows through the file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{300'001},
                           std::size_t{9'000'000}, std::size_t{12'000'000}}) {
    SCOPED_TRACE(size);
    const std::string body = pattern(size);
    test::TempDir dir;
    const auto path = dir.path() / "body";
    BodyWriter writer(open_for_writing(path), make_content_digest(path, body.size()), body.size());
    for (std::size_t at = 0, step = 1; at < body.size(); at += step, step = step * 7 % 70'000 + 1) {
      writer.add(bytes_of(std::string_view(body).substr(at, step)));
    }
    BodyWriter::Outcome outcome = settle(writer);
    EXPECT_FALSE(outcome.failure.has_value());
    ASSERT_TRUE(outcome.digest.has_value());
    ASSERT_TRUE(outcome.digest->has_value());
    EXPECT_EQ(**outcome.digest, test::sha1_hex(body));
    EXPECT_TRUE(test::read_file(path) == body);
  }
}

TEST(BodyWriter, WithoutDigestOnlyWrites) {
  const std::string body = pattern(500'000);
  test::TempDir dir;
  const auto path = dir.path() / "body";
  BodyWriter writer(open_for_writing(path), nullptr, std::nullopt);
  for (std::size_t at = 0; at < body.size(); at += 65'536) {
    writer.add(bytes_of(std::string_view(body).substr(at, 65'536)));
  }
  BodyWriter::Outcome outcome = settle(writer);
  EXPECT_FALSE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.digest.has_value());
  EXPECT_TRUE(test::read_file(path) == body);
}

TEST(BodyWriter, AFailedWriteIsTheOutcomeAndNoDigestIsTaken) {
  // A device that is always full: the first write fails with the system's error, written where
  // it arrives or on the pool.
  const std::filesystem::path full = "/dev/full";
  if (!std::filesystem::exists(full)) GTEST_SKIP() << "no /dev/full here";
  test::TempDir dir;
  const auto path = dir.path() / "body";
  test::write_file(path, "");
  for (std::size_t size : {std::size_t{1000}, std::size_t{200'000}}) {
    SCOPED_TRACE(size);
    auto file = platform::OutputFile::open(full, platform::OutputFile::Mode::Append,
                                           std::filesystem::perms(0644));
    ASSERT_TRUE(file) << file.error().message();
    BodyWriter writer(std::move(*file), make_content_digest(path, size), size);
    const std::string body = pattern(size);
    writer.add(bytes_of(body));
    for (int i = 0; i < 3000 && !writer.failed(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(writer.failed());
    EXPECT_EQ(writer.failure().kind(), IoError::Kind::StorageFull);
    writer.add(bytes_of(body));  // dropped
    BodyWriter::Outcome outcome = settle(writer);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->kind(), IoError::Kind::StorageFull) << outcome.failure->message();
    EXPECT_FALSE(outcome.digest.has_value());
  }
}

// Bodies that find no room hand over what they have gathered, so a room held by half-filled
// buffers still empties: blocks that fit no buffer evenly, more bodies than the room has buffers
// for, and every body still ends whole without the room ever being passed.
TEST(BodyWriter, BodiesWithoutRoomStillEndWholeAndNeverPassIt) {
  constexpr std::size_t kRoom = 600 * 1024;
  constexpr std::size_t kBodies = 4;
  constexpr std::size_t kStep = 100'000;
  BodyWriters writers({.room = kRoom, .body_room = kRoom});
  std::mutex mutex;
  std::condition_variable room_back;
  std::size_t calls = 0;
  const std::string body = pattern(2'000'000);
  test::TempDir dir;
  std::vector<std::unique_ptr<BodyWriter>> bodies;
  for (std::size_t i = 0; i < kBodies; ++i) {
    const auto path = dir.path() / fmt::format("body{}", i);
    bodies.push_back(std::make_unique<BodyWriter>(
        open_for_writing(path), make_content_digest(path, body.size()), body.size(), writers));
    bodies.back()->set_room_callback([&] {
      std::lock_guard lock(mutex);
      ++calls;
      room_back.notify_all();
    });
  }
  // As the transfers would: each body takes its next block when there is room and ends after
  // its last one, and all wait for room to come back when none has any.
  std::vector<std::size_t> at(kBodies, 0);
  std::vector<std::promise<void>> settled(kBodies);
  while (std::ranges::any_of(at, [&](std::size_t offset) { return offset < body.size(); })) {
    std::size_t seen_calls = 0;
    {
      std::lock_guard lock(mutex);
      seen_calls = calls;
    }
    bool moved = false;
    for (std::size_t i = 0; i < kBodies; ++i) {
      if (at[i] >= body.size()) continue;
      const std::size_t size = std::min(kStep, body.size() - at[i]);
      if (!bodies[i]->has_room(size)) continue;
      bodies[i]->add(bytes_of(std::string_view(body).substr(at[i], size)));
      at[i] += size;
      moved = true;
      if (at[i] == body.size()) {
        ASSERT_FALSE(bodies[i]->end([&settled, i] { settled[i].set_value(); }));
      }
    }
    EXPECT_LE(writers.room().held(), kRoom);
    if (moved) continue;
    std::unique_lock lock(mutex);
    ASSERT_TRUE(room_back.wait_for(lock, 30s, [&] { return calls > seen_calls; }))
        << "no room ever came back";
  }
  for (std::size_t i = 0; i < kBodies; ++i) {
    ASSERT_EQ(settled[i].get_future().wait_for(30s), std::future_status::ready);
    BodyWriter::Outcome outcome = bodies[i]->take_outcome();
    ASSERT_TRUE(outcome.digest.has_value() && outcome.digest->has_value());
    EXPECT_EQ(**outcome.digest, test::sha1_hex(body));
    EXPECT_TRUE(test::read_file(dir.path() / fmt::format("body{}", i)) == body);
  }
  EXPECT_GT(writers.room().refusals(), 0u);
  EXPECT_LE(writers.room().peak(), kRoom);
}

TEST(BodyWriter, AnAbandonedBodyLeavesOthersIntact) {
  const std::string body = pattern(3'000'000);
  test::TempDir dir;
  auto abandoned = std::make_unique<BodyWriter>(open_for_writing(dir.path() / "gone"),
                                                make_content_digest(dir.path() / "gone", 3'000'000),
                                                body.size());
  BodyWriter kept(open_for_writing(dir.path() / "kept"),
                  make_content_digest(dir.path() / "kept", body.size()), body.size());
  for (std::size_t at = 0; at < body.size(); at += 16384) {
    const auto block = bytes_of(std::string_view(body).substr(at, 16384));
    if (abandoned) abandoned->add(block);
    kept.add(block);
    // Gone with blocks still queued.
    if (at == 1'000'000 - 1'000'000 % 16384) abandoned.reset();
  }
  BodyWriter::Outcome outcome = settle(kept);
  ASSERT_TRUE(outcome.digest.has_value() && outcome.digest->has_value());
  EXPECT_EQ(**outcome.digest, test::sha1_hex(body));
}

}  // namespace
}  // namespace tarvin::utils::detail
