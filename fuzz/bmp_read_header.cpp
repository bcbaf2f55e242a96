// BMP importer, header only, from a string.
#include "harness.h"

// Feeds the input to ReadHeader as a raw string; the failure is armed after importer and string
// exist, so it hits ReadHeader.
FUZZ_ENTRY {
  fuzz::runInput({"bitmapcore", "bmpcodec"}, data, size, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawBMPImporter");
    hostsim::Str input = fuzz::rawString(h, data, size);
    fuzz::injectFailure(h);
    hostsim::Obj description =
        h.call<hostsim::Obj>(importer.get(), "ReadHeader(data as String) as RawBitmapDescription", input.get());
  });
  return 0;
}
