// The codec kit's byte source and sink: the same bytes and positions from
// every kind of source, reads that span the read-ahead buffer, seeking, and
// sinks that grow, fail and lend room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_kit.h"

// The host binding linked in for the helpers wants a module entry.
void PluginEntry() noexcept {}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return b;
}

// A reader over bytes that delivers at most `chunk` a call (a pipe), logs
// every request and can seek when allowed.
struct Reader {
  Bytes data;
  size_t pos = 0;
  size_t chunk = SIZE_MAX;
  std::vector<size_t> requests;
  static size_t Read(void* ctx, uint8_t* dst, size_t n) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    r->requests.push_back(n);
    size_t k = std::min({n, r->data.size() - r->pos, r->chunk});
    if (dst && k) memcpy(dst, r->data.data() + r->pos, k);
    r->pos += k;
    return k;
  }
  static bool Seek(void* ctx, uint64_t offset) noexcept {
    auto* r = static_cast<Reader*>(ctx);
    if (offset > r->data.size()) return false;
    r->pos = static_cast<size_t>(offset);
    return true;
  }
};

enum class Kind { kMemory, kBuffered, kBufferedPipe, kExact };

struct Fixture {
  Reader reader;
  std::unique_ptr<kit::Source> source;
  Fixture(Kind kind, const Bytes& data, bool seekable = true) {
    reader.data = data;
    if (kind == Kind::kBufferedPipe) reader.chunk = 1000;
    switch (kind) {
      case Kind::kMemory: source = std::make_unique<kit::Source>(reader.data.data(), reader.data.size()); break;
      case Kind::kBuffered:
      case Kind::kBufferedPipe:
        source = std::make_unique<kit::Source>(kit::SourceKind::kBuffered, Reader::Read,
                                               seekable ? Reader::Seek : nullptr, &reader,
                                               static_cast<int64_t>(data.size()));
        break;
      case Kind::kExact:
        source = std::make_unique<kit::Source>(kit::SourceKind::kExact, Reader::Read, nullptr, &reader, -1);
        break;
    }
  }
};

const Kind kKinds[] = {Kind::kMemory, Kind::kBuffered, Kind::kBufferedPipe, Kind::kExact};

TEST(KitSource, EveryKindGivesTheSameBytesAndPositions) {
  // Requests around the read-ahead size: small, one that spans a refill, one
  // larger than the buffer, skips, and the end.
  const Bytes data = Pattern(3 * kit::Source::kReadAheadBytes + 123);
  const size_t steps[] = {1, 17, kit::Source::kReadAheadBytes - 10, 40, kit::Source::kReadAheadBytes + 5, 3};
  for (Kind kind : kKinds) {
    Fixture f(kind, data);
    kit::Source& s = *f.source;
    size_t at = 0;
    bool skip = false;
    for (size_t n : steps) {
      Bytes got(n);
      ASSERT_TRUE(s.Read(skip ? nullptr : got.data(), n)) << int(kind);
      if (!skip) {
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + ptrdiff_t(at))) << int(kind);
      }
      at += n;
      skip = !skip;
      EXPECT_EQ(s.Position(), at) << int(kind);
    }
    // The rest by ReadSome: all of it, and then nothing.
    Bytes rest(data.size());
    EXPECT_EQ(s.ReadSome(rest.data(), rest.size()), data.size() - at) << int(kind);
    EXPECT_TRUE(std::equal(data.begin() + ptrdiff_t(at), data.end(), rest.begin())) << int(kind);
    uint8_t b;
    EXPECT_FALSE(s.Byte(&b)) << int(kind);
    EXPECT_FALSE(s.Read(&b, 1)) << int(kind);
  }
}

TEST(KitSource, ExactSourcesAreAskedForWhatIsNeededOnly) {
  Fixture f(Kind::kExact, Pattern(100));
  kit::Source& s = *f.source;
  uint8_t buf[100];
  ASSERT_TRUE(s.Read(buf, 18));
  ASSERT_TRUE(s.Read(nullptr, 5));
  EXPECT_EQ(s.Take(4), nullptr);  // nothing at hand to lend
  EXPECT_EQ(s.Window(1), nullptr);
  ASSERT_TRUE(s.Byte(buf));
  EXPECT_EQ(f.reader.requests, (std::vector<size_t>{18, 5, 1}));
  EXPECT_FALSE(s.SeekTo(0));
  EXPECT_FALSE(s.Read(buf, 100));  // short: ended
}

TEST(KitSource, TakeLendsBytesInPlaceAcrossRefills) {
  const Bytes data = Pattern(2 * kit::Source::kReadAheadBytes);
  for (Kind kind : {Kind::kMemory, Kind::kBuffered}) {
    Fixture f(kind, data);
    kit::Source& s = *f.source;
    const size_t row = 1000;
    for (size_t at = 0; at + row <= data.size(); at += row) {
      const uint8_t* p = s.Take(row);
      ASSERT_NE(p, nullptr) << at;
      ASSERT_EQ(memcmp(p, data.data() + at, row), 0) << at;
    }
    EXPECT_EQ(s.Take(row), nullptr);  // fewer left
    EXPECT_EQ(s.Remaining(), static_cast<int64_t>(data.size() % row));
  }
}

TEST(KitSource, SeekingForwardBackAndPastTheEnd) {
  const Bytes data = Pattern(5 * kit::Source::kReadAheadBytes);
  for (Kind kind : {Kind::kMemory, Kind::kBuffered, Kind::kBufferedPipe}) {
    for (bool seekable : {true, false}) {
      Fixture f(kind, data, seekable);
      kit::Source& s = *f.source;
      uint8_t b = 0;
      ASSERT_TRUE(s.SeekTo(100));  // forward, inside the first window or by skipping
      ASSERT_TRUE(s.Byte(&b));
      EXPECT_EQ(b, data[100]);
      ASSERT_TRUE(s.SeekTo(10));  // back inside the bytes at hand
      ASSERT_TRUE(s.Byte(&b));
      EXPECT_EQ(b, data[10]);
      const uint64_t far = 3 * kit::Source::kReadAheadBytes + 7;
      ASSERT_TRUE(s.SeekTo(far));
      ASSERT_TRUE(s.Byte(&b));
      EXPECT_EQ(b, data[far]);
      EXPECT_EQ(s.Position(), far + 1);
      // Back out of the window needs a reader that seeks.
      const bool back = s.SeekTo(5);
      EXPECT_EQ(back, kind == Kind::kMemory || seekable) << int(kind);
      if (back) {
        ASSERT_TRUE(s.Byte(&b));
        EXPECT_EQ(b, data[5]);
      }
      EXPECT_FALSE(s.SeekTo(data.size() + 1));
      EXPECT_TRUE(s.SeekTo(data.size()));
      EXPECT_EQ(s.Remaining(), 0);
    }
  }
}

TEST(KitSource, NullMemoryIsEmpty) {
  kit::Source s(nullptr, 10);
  uint8_t b;
  EXPECT_EQ(s.Length(), 0);
  EXPECT_FALSE(s.Byte(&b));
  EXPECT_EQ(s.ReadSome(&b, 1), 0u);
}

// ---- sinks ---------------------------------------------------------------------------

struct Blocks {
  Bytes all;
  size_t calls = 0;
  size_t failAt = SIZE_MAX;
  static bool Write(void* ctx, const uint8_t* data, size_t n) noexcept {
    auto* b = static_cast<Blocks*>(ctx);
    if (b->calls++ >= b->failAt) return false;
    b->all.insert(b->all.end(), data, data + n);
    return true;
  }
};

TEST(KitSink, MemoryGrowsAndLendsRoom) {
  const Bytes data = Pattern(100000);
  for (size_t reserve : {size_t(0), size_t(1), data.size() + 54}) {
    kit::Sink sink(reserve);
    size_t at = 0;
    while (at < data.size()) {
      const size_t n = std::min<size_t>(data.size() - at, 777);
      if ((at / 777) % 2) {
        uint8_t* room = sink.Room(n);
        ASSERT_NE(room, nullptr);
        memcpy(room, data.data() + at, n);
        sink.Commit(n);
      } else {
        ASSERT_TRUE(sink.Write(data.data() + at, n));
      }
      at += n;
    }
    ASSERT_FALSE(sink.Failed());
    ASSERT_EQ(sink.Size(), data.size());
    EXPECT_EQ(memcmp(sink.Data(), data.data(), data.size()), 0);
    sink.Clear();
    EXPECT_EQ(sink.Size(), 0u);
    EXPECT_TRUE(sink.Write("ab", 2));
    EXPECT_EQ(memcmp(sink.Data(), "ab", 2), 0);
    // A size that cannot be had fails the sink and sticks.
    EXPECT_EQ(sink.Room(SIZE_MAX), nullptr);
    EXPECT_TRUE(sink.Failed());
    EXPECT_EQ(sink.failure(), kit::Sink::Failure::kNoMemory);
    EXPECT_FALSE(sink.Write("c", 1));
    EXPECT_TRUE(sink.Finish() == false);
  }
}

TEST(KitSink, StreamFailureSticks) {
  Blocks b;
  b.failAt = 2;
  kit::Sink sink(Blocks::Write, &b);
  EXPECT_EQ(sink.Room(4), nullptr);  // streams take whole blocks only
  EXPECT_FALSE(sink.Failed());
  EXPECT_TRUE(sink.Write("ab", 2));
  EXPECT_TRUE(sink.Write("cd", 2));
  EXPECT_FALSE(sink.Write("ef", 2));
  EXPECT_FALSE(sink.Write("gh", 2));  // dropped, the writer not asked again
  EXPECT_EQ(b.calls, 3u);
  EXPECT_EQ(sink.failure(), kit::Sink::Failure::kWrite);
  EXPECT_EQ(std::string(b.all.begin(), b.all.end()), "abcd");
}

}  // namespace
