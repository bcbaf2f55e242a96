// The sRGB display profile (ICC version 4.3) attached to every imported
// picture, built once at compile time from its fields.
#include <array>

#include "hdr_codec.h"

namespace hdr {

namespace {

using Profile = std::array<uint8_t, kBuiltInSrgbProfileLength>;

// Writes a colour profile into a fixed-size byte array: the put helpers store big-endian fields at
// absolute offsets, and buildProfile uses them for the header, the tag table and the tag bodies.
// Offsets and sizes are literals, so moving or resizing a body means changing its table entry as
// well. The array starts zeroed, which supplies the reserved fields that are not written.
constexpr void put8(Profile& p, size_t at, uint8_t v) { p[at] = v; }
constexpr void put16(Profile& p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}
constexpr void put32(Profile& p, size_t at, uint32_t v) {
  put16(p, at, v >> 16);
  put16(p, at + 2, v & 0xffff);
}
// The array type char[5] accepts only four-character signatures, so shorter ones are padded, as in
// "RGB ".
constexpr void putTag(Profile& p, size_t at, const char (&sig)[5]) {
  for (size_t i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(sig[i]);
}
constexpr void putWords(Profile& p, size_t at, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    put32(p, at, w);
    at += 4;
  }
}

// A multi-localised Unicode body with one en-US record: type, reserved,
// record count and size, language, country, length and offset, UTF-16BE text.
template <size_t N>
constexpr void putMluc(Profile& p, size_t at, const char (&text)[N]) {
  putTag(p, at, "mluc");
  put32(p, at + 8, 1);
  put32(p, at + 12, 12);
  put8(p, at + 16, 'e');
  put8(p, at + 17, 'n');
  put8(p, at + 18, 'U');
  put8(p, at + 19, 'S');
  // The length is in bytes without the terminator: 24 characters give 48.
  put32(p, at + 20, static_cast<uint32_t>(2 * (N - 1)));
  // The text follows 16 bytes of tag header and one 12-byte record.
  put32(p, at + 24, 28);
  for (size_t i = 0; i + 1 < N; ++i) put16(p, at + 28 + 2 * i, static_cast<uint8_t>(text[i]));
}

constexpr char kNotice[] = "Free for any use, no fee";
// 28 + 48 = 76, the size given for "cprt" in the tag table.
static_assert(sizeof(kNotice) - 1 == 24, "the notice tag holds 24 characters");

constexpr Profile buildProfile() {
  Profile p{};
  // Header.
  put32(p, 0, kBuiltInSrgbProfileLength);
  putTag(p, 4, "lcms");
  putWords(p, 8, {0x04300000});
  putTag(p, 12, "mntr");
  putTag(p, 16, "RGB ");
  putTag(p, 20, "XYZ ");
  put16(p, 24, 2020);
  put16(p, 26, 1);
  put16(p, 28, 18);
  put16(p, 30, 15);
  put16(p, 32, 43);
  put16(p, 34, 47);
  putTag(p, 36, "acsp");
  putTag(p, 40, "APPL");
  putWords(p, 68, {0x0000F6D6, 0x00010000, 0x0000D32D});
  putTag(p, 80, "lcms");

  // Tag table: signature, offset, size.
  struct Entry {
    char sig[5];
    uint32_t offset, size;
  };
  // The first body starts at 132 + 11 * 12 = 264, right after the table. "desc" ends at 318 and
  // the next body starts at 320 to stay 4-byte aligned. The three curves share one body at 520.
  // The last body ends at 552 + 36 = 588.
  constexpr Entry kTags[11] = {{"desc", 264, 54}, {"cprt", 320, 76}, {"wtpt", 396, 20}, {"chad", 416, 44},
                               {"rXYZ", 460, 20}, {"bXYZ", 480, 20}, {"gXYZ", 500, 20}, {"rTRC", 520, 32},
                               {"gTRC", 520, 32}, {"bTRC", 520, 32}, {"chrm", 552, 36}};
  put32(p, 128, 11);
  for (size_t i = 0; i < 11; ++i) {
    size_t at = 132 + 12 * i;
    for (size_t k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(kTags[i].sig[k]);
    put32(p, at + 4, kTags[i].offset);
    put32(p, at + 8, kTags[i].size);
  }

  // Tag bodies.
  putMluc(p, 264, kBuiltInSrgbProfileName);
  putMluc(p, 320, kNotice);
  putTag(p, 396, "XYZ ");
  // Values are 16.16 fixed point: 0x0000F6D6 is 63190 / 65536, about 0.9642. They repeat the
  // header's three words at 68.
  putWords(p, 404, {0x0000F6D6, 0x00010000, 0x0000D32D});
  putTag(p, 416, "sf32");
  putWords(p, 424, {0x00010C42, 0x000005DE, 0xFFFFF325, 0x00000793, 0x0000FD90, 0xFFFFFBA1, 0xFFFFFDA2,
                    0x000003DC, 0x0000C06E});
  putTag(p, 460, "XYZ ");
  putWords(p, 468, {0x00006FA0, 0x000038F5, 0x00000390});
  putTag(p, 480, "XYZ ");
  putWords(p, 488, {0x0000249F, 0x00000F84, 0x0000B6C3});
  putTag(p, 500, "XYZ ");
  putWords(p, 508, {0x00006297, 0x0000B787, 0x000018D9});
  putTag(p, 520, "para");
  // Function type 3 takes five parameters, so the body is 12 + 5 * 4 = 32 bytes.
  put16(p, 528, 3);
  putWords(p, 532, {0x00026666, 0x0000F2A7, 0x00000D59, 0x000013D0, 0x00000A5B});
  putTag(p, 552, "chrm");
  put16(p, 560, 3);
  put16(p, 562, 0);
  putWords(p, 564, {0x0000A3D7, 0x0000547B, 0x00004CCD, 0x0000999A, 0x00002666, 0x00000F5C});
  return p;
}

// Being constexpr, a write outside the array fails the build.
constexpr Profile kProfile = buildProfile();

}  // namespace

// Points at static storage, so callers must not free it.
const uint8_t* BuiltInSrgbProfile() noexcept { return kProfile.data(); }

}  // namespace hdr
