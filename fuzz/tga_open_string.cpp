// TGA importer, whole decode from a string.
#include "harness.h"

// Decodes the input with RawTgaImporter from a raw string; importer and string are created before
// injectFailure, so the failure hits the decode.
FUZZ_ENTRY {
  fuzz::runInput({"bitmapcore", "streamiface", "tgacodec"}, data, size, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawTgaImporter");
    hostsim::Str input = fuzz::rawString(h, data, size);
    fuzz::injectFailure(h);
    hostsim::Obj bitmap = h.call<hostsim::Obj>(importer.get(), "OpenFromString(data as String) as RawBitmap", input.get());
  });
  return 0;
}
