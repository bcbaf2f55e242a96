// IOBuffer: fread/fwrite/fseek behaviour over memory, and its size checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rb_client.h"

// The host binding linked in for the helpers wants a module entry.
void PluginEntry() noexcept {}

TEST(IOBufferRead, WholeItemsOnly) {
  uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  IOBuffer b = IOBuffer_ForReading(data, sizeof data);
  b.position = 7;
  uint8_t out[16] = {};
  EXPECT_EQ(IOBuffer_Read(out, 4, 1, &b), 0u);  // 3 bytes left, item of 4
  EXPECT_EQ(b.position, 7u);
  EXPECT_EQ(IOBuffer_Read(out, 1, 10, &b), 3u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(b.position, 10u);
  EXPECT_EQ(IOBuffer_Read(out, 1, 1, &b), 0u);  // at the end, like fread at EOF
  b.position = 0;
  EXPECT_EQ(IOBuffer_Read(out, 4, 3, &b), 2u);  // two whole items of four
  EXPECT_EQ(b.position, 8u);
  b.position = 50;  // beyond the data: nothing, no wrap-around
  EXPECT_EQ(IOBuffer_Read(out, 1, 1, &b), 0u);
  EXPECT_EQ(IOBuffer_Read(out, 0, 5, &b), 0u);
}

TEST(IOBufferWrite, GrowsInStepsAndKeepsContents) {
  IOBuffer b;
  ASSERT_TRUE(IOBuffer_InitWriting(&b, 64, 32));
  std::vector<uint8_t> src(100);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(IOBuffer_Write(src.data(), 1, 100, &b), 100u);
  EXPECT_EQ(b.size, 128u);  // 64 + 2 steps of 32
  EXPECT_EQ(b.position, 100u);
  EXPECT_EQ(IOBuffer_Write(src.data(), 4, 7, &b), 7u);  // 128 bytes exactly: no growth
  EXPECT_EQ(b.size, 128u);
  EXPECT_EQ(IOBuffer_Write(src.data(), 1, 1, &b), 1u);
  EXPECT_EQ(b.size, 160u);
  EXPECT_EQ(0, memcmp(b.data, src.data(), 100));
  EXPECT_EQ(0, memcmp(b.data + 100, src.data(), 28));
  IOBuffer_Free(&b);
  EXPECT_EQ(b.data, nullptr);
}

TEST(IOBufferWrite, SizeArithmeticIsChecked) {
  IOBuffer b;
  ASSERT_TRUE(IOBuffer_InitWriting(&b, 16, 16));
  uint8_t byte = 1;
  EXPECT_EQ(IOBuffer_Write(&byte, SIZE_MAX / 2, 3, &b), 0u);   // size x count overflows
  EXPECT_EQ(IOBuffer_Write(&byte, 1, SIZE_MAX, &b), 0u);       // no memory for that
  b.position = SIZE_MAX - 1;
  EXPECT_EQ(IOBuffer_Write(&byte, 1, 2, &b), 0u);              // position + total overflows
  b.position = 0;
  EXPECT_EQ(b.size, 16u);  // the failed writes left the allocation alone
  IOBuffer none;
  ASSERT_TRUE(IOBuffer_InitWriting(&none, 4, 0));
  uint8_t five[5] = {};
  EXPECT_EQ(IOBuffer_Write(five, 1, 5, &none), 0u);            // no growth step: cannot grow
  EXPECT_EQ(IOBuffer_Write(five, 1, 4, &none), 4u);
  IOBuffer_Free(&none);
  IOBuffer_Free(&b);
}

TEST(IOBufferSeek, TargetsInsideTheData) {
  uint8_t data[8] = {};
  struct Case {
    long position, offset;
    int origin;
    int result;
    size_t after;
  } cases[] = {
      {3, 0, SEEK_SET, 0, 0},  {3, 7, SEEK_SET, 0, 7},  {3, 8, SEEK_SET, -1, 3}, {3, -1, SEEK_SET, -1, 3},
      {3, 2, SEEK_CUR, 0, 5},  {3, -3, SEEK_CUR, 0, 0}, {3, -4, SEEK_CUR, -1, 3}, {3, 5, SEEK_CUR, -1, 3},
      {3, 0, SEEK_END, 0, 7},  {3, -7, SEEK_END, 0, 0}, {3, 1, SEEK_END, -1, 3},  {3, 0, 9, -1, 3},
  };
  for (const Case& c : cases) {
    IOBuffer b = IOBuffer_ForReading(data, sizeof data);
    b.position = static_cast<size_t>(c.position);
    EXPECT_EQ(IOBuffer_Seek(&b, c.offset, c.origin), c.result) << c.offset << " origin " << c.origin;
    EXPECT_EQ(b.position, c.after);
  }
  IOBuffer empty = IOBuffer_ForReading(data, 0);
  EXPECT_EQ(IOBuffer_Seek(&empty, 0, SEEK_SET), -1);
  EXPECT_EQ(IOBuffer_Seek(&empty, 0, SEEK_END), -1);
}

TEST(Streams, FileAndBufferShareOneShape) {
  // The same routine runs over a FILE* and over an IOBuffer.
  auto copyAll = [](void* in, RBReadFn read, void* out, RBWriteFn write) {
    uint8_t chunk[3];
    size_t n, total = 0;
    while ((n = read(chunk, 1, sizeof chunk, in)) > 0) {
      if (write(chunk, 1, n, out) != n) return SIZE_MAX;
      total += n;
    }
    return total;
  };
  const char text[] = "abcdefghij";
  IOBuffer in = IOBuffer_ForReading(text, 10);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(copyAll(&in, RBBuffer_Read, f, RBStdio_Write), 10u);
  EXPECT_EQ(RBStdio_Seek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(RBStdio_Remaining(f), 10);
  IOBuffer out;
  ASSERT_TRUE(IOBuffer_InitWriting(&out, 4, 4));
  EXPECT_EQ(copyAll(f, RBStdio_Read, &out, RBBuffer_Write), 10u);
  EXPECT_EQ(0, memcmp(out.data, text, 10));
  EXPECT_EQ(RBStdio_Remaining(f), 0);
  IOBuffer_Free(&out);
  fclose(f);
}
