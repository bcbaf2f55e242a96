// TGA importer reading a host-code stream. The last two input bytes steer
// the run, so corpus files stay usable as seeds:
//  - low nibble of the last byte (period) and the byte before it (phase):
//    every read whose index i satisfies i % (period + 1) == phase % (period + 1)
//    comes back with half of what was asked (period 0: no short reads);
//  - high nibble of the last byte: 0 = no progress handler, otherwise a
//    handler that sets cancel on its call number (nibble - 1), 15 = never.
#include <algorithm>
#include <string>

#include "harness.h"

namespace {

constexpr char kOnProgress[] =
    "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)";

struct StreamState {
  std::string bytes;
  size_t position = 0;
  unsigned period = 0, phase = 0, reads = 0;
  int cancelAt = -1;
  int progressCalls = 0;
} gStream;

void defineClasses(hostsim::Host& h) {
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
  h.defineClass("FuzzProgress")
      .implements("IProgressHandlerV2")
      .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
          kOnProgress,
          [](REALobject, uint64_t, uint64_t, uint64_t, bool* cancel) {
            if (gStream.progressCalls++ == gStream.cancelAt) *cancel = true;
          })
      .registerClass();
}

}  // namespace

FUZZ_ENTRY {
  if (size < 2) return 0;
  const unsigned control = data[size - 1];
  gStream.period = control & 15;
  gStream.phase = data[size - 2];
  gStream.reads = 0;
  gStream.position = 0;
  gStream.progressCalls = 0;
  const unsigned handler = control >> 4;
  gStream.cancelAt = handler == 15 ? -1 : int(handler) - 1;
  gStream.bytes.assign(reinterpret_cast<const char*>(data), size - 2);
  fuzz::runInput(
      {"bitmapcore", "streamiface", "tgacodec"}, data, size,
      [&](hostsim::Host& h) {
        hostsim::Obj importer = h.newObject("RawTgaImporter");
        if (handler) {
          hostsim::Obj progress = h.newObject("FuzzProgress");
          h.set(importer.get(), "ProgressHandler", progress);
        }
        hostsim::Obj stream = h.newObject("FuzzStream");
        fuzz::injectFailure(h);
        hostsim::Obj bitmap = h.call<hostsim::Obj>(
            importer.get(), "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap", stream.get());
      },
      defineClasses);
  return 0;
}
