// HDR importer from a string, in one of the import formats (0 RGB,
// 1 RRGGBB, 2 RGBf, 3 an invalid value). An input that starts like a
// Radiance file is taken whole and its size picks the format, so corpus
// files serve as seeds; any other input spends its first byte on the choice.
#include "harness.h"

FUZZ_ENTRY {
  if (size < 1) return 0;
  bool wholeFile = size >= 2 && data[0] == '#' && data[1] == '?';
  RBInteger format = wholeFile ? RBInteger(size % 4) : RBInteger(data[0] & 3);
  size_t skip = wholeFile ? 0 : 1;
  fuzz::runInput({"bitmapcore", "hdrcodec"}, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawHDRImporter");
    hostsim::Str input =
        h.string(std::string_view(reinterpret_cast<const char*>(data) + skip, size - skip), kREALTextEncodingRaw);
    hostsim::Obj bitmap = h.call<hostsim::Obj>(
        importer.get(), "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap",
        input.get(), format);
  });
  return 0;
}
