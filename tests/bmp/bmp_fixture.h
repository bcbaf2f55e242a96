// Builds BMP files byte by byte for the tests, and decodes them with the
// byte-level reader into a plain buffer.
#ifndef TESTS_BMP_FIXTURE_H
#define TESTS_BMP_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_format.h"

namespace bmptest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP file: headers from the fields, then table, masks and pixel bytes
// as given (rows already padded by the test).
struct BmpBuilder {
  uint16_t magic = 0x4D42;
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  int32_t xppm = 0, yppm = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool masksAfterHeader = false;  // 40-byte header with bit fields
  uint32_t csType = 0;
  uint32_t profileOffset = 0, profileSize = 0;
  Bytes palette;      // raw entries
  Bytes gap;          // bytes between table and rows
  Bytes pixels;       // raw rows
  Bytes trailer;      // after the rows (e.g. a profile)
  int64_t dataOffset = -1;  // -1: where the rows really start

  Bytes build() const {
    Bytes info;
    put32(info, headerSize);
    if (headerSize == 12) {
      put16(info, static_cast<uint32_t>(width));
      put16(info, static_cast<uint32_t>(height));
      put16(info, 1);
      put16(info, bitCount);
    } else {
      put32(info, static_cast<uint32_t>(width));
      put32(info, static_cast<uint32_t>(height));
      put16(info, 1);
      put16(info, bitCount);
      if (headerSize >= 40) {
        put32(info, compression);
        put32(info, 0);
        put32(info, static_cast<uint32_t>(xppm));
        put32(info, static_cast<uint32_t>(yppm));
        put32(info, colorsUsed);
        put32(info, 0);
      }
      if (headerSize >= 52 && headerSize != 64) {
        for (int i = 0; i < (headerSize == 52 ? 3 : 4); ++i) put32(info, masks[i]);
      }
      if (headerSize >= 108) {
        put32(info, csType);
        while (info.size() < 108) info.push_back(0);
      }
      if (headerSize == 124) {
        put32(info, 0);
        put32(info, profileOffset);
        put32(info, profileSize);
        put32(info, 0);
      }
      while (info.size() < headerSize) info.push_back(0);
    }
    if (masksAfterHeader) {
      for (int i = 0; i < (compression == 6 ? 4 : 3); ++i) put32(info, masks[i]);
    }
    const uint32_t rows = static_cast<uint32_t>(14 + info.size() + palette.size() + gap.size());
    Bytes out;
    put16(out, magic);
    put32(out, static_cast<uint32_t>(rows + pixels.size()));
    put32(out, 0);
    put32(out, dataOffset >= 0 ? static_cast<uint32_t>(dataOffset) : rows);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), gap.begin(), gap.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

// Palette entries blue, green, red(, 0) from 0xRRGGBB values.
inline Bytes paletteOf(std::initializer_list<uint32_t> colors, int entrySize = 4) {
  Bytes b;
  for (uint32_t c : colors) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (entrySize == 4) b.push_back(0);
  }
  return b;
}

struct Decoded {
  bmp::Status status;
  bmp::Info info;
  int64_t width = 0, height = 0;
  int bpp = 0;
  Bytes pixels;  // RGB or RGBA rows, tightly packed
  Bytes profile;
  uint32_t px(int64_t x, int64_t y) const {  // 0xAARRGGBB (alpha 0xFF when RGB)
    const uint8_t* p = &pixels[static_cast<size_t>((y * width + x) * bpp)];
    return (bpp == 4 ? static_cast<uint32_t>(p[3]) << 24 : 0xFF000000u) | (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

// The reader's steps as the importer runs them, into a vector.
inline Decoded decode(bmp::Input& in) {
  Decoded d;
  d.status = bmp::ReadHeader(in, &d.info);
  if (!d.status.ok()) return d;
  bmp::PixelDecoder decoder(d.info);
  d.status = decoder.ReadPalette(in);
  if (d.status.ok()) d.status = decoder.CheckData(in);
  if (!d.status.ok()) return d;
  size_t bytes = 0;
  if (!bmp::DecodedSizeFits(d.info, &bytes)) {
    d.status = bmp::Status{bmp::kUnsupportedFormat, "Invalid image size"};
    return d;
  }
  d.width = d.info.width;
  d.height = d.info.rows;
  d.bpp = d.info.outputAlpha ? 4 : 3;
  d.pixels.assign(bytes, 0xCD);  // not black: skipped pixels must be set
  d.status = decoder.Decode(in, bmp::Target{d.pixels.data(), static_cast<ptrdiff_t>(d.width * d.bpp)});
  if (!d.status.ok()) return d;
  uint32_t size = 0;
  uint8_t* profile = bmp::ReadEmbeddedProfile(in, d.info, &size);
  if (profile) {
    d.profile.assign(profile, profile + size);
    free(profile);
  }
  return d;
}

inline Decoded decode(const Bytes& file) {
  bmp::Input in(file.data(), file.size());
  return decode(in);
}

inline std::string msg(const bmp::Status& s) { return s.message ? s.message : "<none>"; }

}  // namespace bmptest

#endif
