// TGA importer reading a host-code stream. The last two input bytes choose
// which reads come back short (so corpus files stay usable as seeds): every read whose index i satisfies
// i % (period + 1) == phase % (period + 1) returns half of what was asked.
#include <algorithm>
#include <string>

#include "harness.h"

namespace {

struct StreamState {
  std::string bytes;
  size_t position = 0;
  unsigned period = 0, phase = 0, reads = 0;
} gStream;

void defineStream(hostsim::Host& h) {
  h.defineClass("FuzzStream")
      .implements("IBinaryStreamReader")
      .method<REALstring(REALobject, RBInteger)>(
          "Read(count as Integer) as String",
          [&h](REALobject, RBInteger count) -> REALstring {
            StreamState& s = gStream;
            size_t want = count > 0 ? size_t(count) : 0;
            if (s.period && s.reads++ % (s.period + 1) == s.phase % (s.period + 1)) want /= 2;
            size_t n = std::min(want, s.bytes.size() - s.position);
            hostsim::Str out = h.string(std::string_view(s.bytes.data() + s.position, n), kREALTextEncodingRaw);
            s.position += n;
            return out.release();
          })
      .method<bool(REALobject)>("EOF() as Boolean",
                                [](REALobject) { return gStream.position >= gStream.bytes.size(); })
      .method<RBInteger(REALobject)>("LastError() as Integer", [](REALobject) -> RBInteger { return 0; })
      .registerClass();
}

}  // namespace

FUZZ_ENTRY {
  if (size < 2) return 0;
  gStream.period = data[size - 1] & 15;
  gStream.phase = data[size - 2];
  gStream.reads = 0;
  gStream.position = 0;
  gStream.bytes.assign(reinterpret_cast<const char*>(data), size - 2);
  fuzz::runInput(
      {"bitmapcore", "streamiface", "tgacodec"},
      [&](hostsim::Host& h) {
        hostsim::Obj importer = h.newObject("RawTgaImporter");
        hostsim::Obj stream = h.newObject("FuzzStream");
        hostsim::Obj bitmap = h.call<hostsim::Obj>(
            importer.get(), "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap", stream.get());
      },
      defineStream);
  return 0;
}
