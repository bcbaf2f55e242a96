// BMP importer, whole decode from a string.
#include "harness.h"

// Wraps the input bytes in a raw host string and has RawBMPImporter decode it; the explicit length
// keeps zero bytes in the data.
FUZZ_ENTRY {
  fuzz::runInput({"bitmapcore", "bmpcodec"}, [&](hostsim::Host& h) {
    hostsim::Obj importer = h.newObject("RawBMPImporter");
    hostsim::Str input = h.string(std::string_view(reinterpret_cast<const char*>(data), size), kREALTextEncodingRaw);
    hostsim::Obj bitmap = h.call<hostsim::Obj>(importer.get(), "OpenFromString(data as String) as RawBitmap", input.get());
  });
  return 0;
}
