// The codec kit: host stream objects as readers and writers, host strings
// from memory sinks.
#include "codec_kit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"

namespace kit {

// ---- host streams and strings ----------------------------------------------------------

bool StreamReader::Bind(REALobject object) noexcept {
  stream = object;
  fn = object ? reinterpret_cast<REALstring (*)(REALobject, RBInteger)>(REALLoadObjectMethod(object, kMethod))
              : nullptr;
  // Read calls fn without testing it, so a reader may be used only after Bind has returned true.
  return fn != nullptr;
}

size_t StreamReader::Read(void* ctx, uint8_t* dst, size_t n) noexcept {
  auto* s = static_cast<StreamReader*>(ctx);
  // The host takes a signed count, so a request that would turn negative is refused before the
  // call and looks like the end of the data.
  if (n == 0 || n > static_cast<size_t>(INTPTR_MAX)) return 0;
  REALstring got = s->fn(s->stream, static_cast<RBInteger>(n));
  if (!got) return 0;
  size_t len = 0;
  const void* bytes = REALGetStringContents(got, &len);
  const size_t k = bytes ? (len < n ? len : n) : 0;  // never more than asked
  if (dst && k) memcpy(dst, bytes, k);
  // Released only after the copy, because `bytes` points into this string.
  REALUnlockString(got);
  return k;
}

bool StreamWriter::Bind(REALobject object) noexcept {
  stream = object;
  fn = object ? reinterpret_cast<void (*)(REALobject, REALstring)>(REALLoadObjectMethod(object, kMethod)) : nullptr;
  return fn != nullptr;
}

// The host method returns nothing, so there is no result to pass on. The block is built for this
// call and its reference dropped right after it.
bool StreamWriter::Write(void* ctx, const uint8_t* data, size_t n) noexcept {
  auto* s = static_cast<StreamWriter*>(ctx);
  REALstring block = REALBuildString(data, static_cast<RBInteger>(n));
  s->fn(s->stream, block);
  if (block) REALUnlockString(block);
  return true;
}

bool HostServed() noexcept {
  const double version = REALGetRBVersion();
  return version >= 2011.0 || version == 100.0;
}

void RegisterCodec(REALclassDefinition* importer, REALclassDefinition* exporter) noexcept {
  SetClassConsoleSafe(importer);
  SetClassConsoleSafe(exporter);
  REALRegisterClass(importer);
  REALRegisterClass(exporter);
}

REALstring BuildString(const Sink& sink) noexcept {
  // An empty sink and a failed one both give null. A caller that must tell them apart asks the
  // sink's Failed().
  if (sink.Failed() || sink.Size() == 0 || sink.Size() > static_cast<size_t>(INTPTR_MAX)) return nullptr;
  return REALBuildStringWithEncoding(sink.Data(), static_cast<RBInteger>(sink.Size()), kREALTextEncodingRaw);
}

}  // namespace kit
