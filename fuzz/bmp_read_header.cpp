// BMP importer, header only, from a string.
#include "harness.h"

FUZZ_ENTRY {
  fuzz::runInput({"bitmapcore", "bmpcodec"}, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawBMPImporter");
    hostsim::Str input = fuzz::rawString(h, data, size);
    hostsim::Obj description =
        h.call<hostsim::Obj>(importer.get(), "ReadHeader(data as String) as RawBitmapDescription", input.get());
  });
  return 0;
}
