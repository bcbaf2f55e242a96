// HDR importer from a string, in one of the import formats (0 RGB,
// 1 RRGGBB, 2 RGBf, 3 a value that is no format). An input that starts like
// a Radiance file is taken whole and its size picks one of the three formats,
// so corpus files serve as seeds; any other input spends its first byte on
// the choice.
#include "harness.h"

FUZZ_ENTRY {
  if (size < 1) return 0;
  const bool wholeFile = size >= 2 && data[0] == '#' && data[1] == '?';
  const RBInteger format = wholeFile ? RBInteger(size % 3) : RBInteger(data[0] & 3);
  const size_t skip = wholeFile ? 0 : 1;
  fuzz::runInput({"bitmapcore", "hdrcodec"}, data, size, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawHDRImporter");
    hostsim::Str input = fuzz::rawString(h, data + skip, size - skip);
    fuzz::injectFailure(h);
    hostsim::Obj bitmap = h.call<hostsim::Obj>(
        importer.get(), "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap",
        input.get(), format);
  });
  return 0;
}
