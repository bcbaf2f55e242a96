// tgacodec: RawTgaImporter and RawTgaExporter, their byte sources and sinks
// over files, host strings and host stream objects, and the plug-in entry.
// The coding itself is in tga_format.cpp.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"
#include "rb_client.h"
#include "rb_plugin.h"
#include "rb_register.h"
#include "records.h"
#include "tga_format.h"

namespace {

// ---- instance data --------------------------------------------------------------

// Both classes keep the same three fields in this order. Neither declares
// ErrorMessage: the message stays empty.
struct CodecData {
  kit::ErrorState error;
  // Held with one reference of our own: the host passes property values as
  // borrowed references, so the setter locks the new handler and releases
  // the old one; the finalizer releases it.
  REALobject progressHandler;
  RBBoolean rleCompressed;
  kit::KeptBuffer kept;  // the exporter's string buffer between saves
};

extern REALclassDefinition gImporterClass;
extern REALclassDefinition gExporterClass;

CodecData* ImporterData(REALobject self) noexcept { return rbreg::DataOf<CodecData>(self, &gImporterClass); }
CodecData* ExporterData(REALobject self) noexcept { return rbreg::DataOf<CodecData>(self, &gExporterClass); }

// Kept from plug-in entry on; results are built in one piece, so nothing
// concatenates host strings.
REALAddStrings_fn gAddStrings = nullptr;

// ---- progress -------------------------------------------------------------------------

constexpr char kOnProgress[] =
    "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)";
using OnProgressFn = void (*)(REALobject, uint64_t, uint64_t, uint64_t, RBBoolean*);

// The handler of one operation. It holds its own reference for the duration,
// so a handler that replaces itself in the codec stays alive until the end.
struct Progress {
  REALobject handler = nullptr;
  OnProgressFn fn = nullptr;
  RBBoolean cancel = false;

  explicit Progress(REALobject h) noexcept {
    if (!h) return;
    fn = reinterpret_cast<OnProgressFn>(REALLoadObjectMethod(h, kOnProgress));
    if (!fn) return;   // not a progress handler: nobody to report to
    handler = h;
    REALLockObject(handler);
  }
  ~Progress() {
    if (handler) REALUnlockObject(handler);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static bool Report(void* ctx, uint64_t value, uint64_t total) noexcept {
    auto* p = static_cast<Progress*>(ctx);
    p->fn(p->handler, value, total, 0, &p->cancel);
    return p->cancel;
  }
  bool active() const noexcept { return handler != nullptr; }
};

REALobject GetProgressHandler(CodecData* d) noexcept {
  if (!d || !d->progressHandler) return nullptr;
  REALLockObject(d->progressHandler);   // the caller's reference
  return d->progressHandler;
}
void SetProgressHandler(CodecData* d, REALobject value) noexcept {
  if (!d) return;
  if (value) REALLockObject(value);   // first, in case it is the stored one
  if (d->progressHandler) REALUnlockObject(d->progressHandler);
  d->progressHandler = value;
}

// ---- importer -------------------------------------------------------------------------------

// One decode: makes the bitmap through the core, checks what it got, and
// passes progress on to the handler.
struct DecodeContext {
  REALobject bitmap = nullptr;
  Progress* progress = nullptr;

  static int Create(void* ctx, uint32_t width, uint32_t height, bool alpha, tga::PixelLayout* out) noexcept {
    auto* m = static_cast<DecodeContext*>(ctx);
    const uint64_t bpp = alpha ? 4 : 3;
    // The core computes height x rowBytes as a host Integer: refuse what it
    // cannot hold before asking it.
    if (uint64_t(width) * height * bpp > uint64_t(INTPTR_MAX)) return tga::kOutOfMemory;
    REALobject bm = CreateRawBitmap(RBInteger(width), RBInteger(height), 0, alpha ? kRBFormat_RGBA : kRBFormat_RGB);
    if (!bm) return tga::kOutOfMemory;
    RawBitmapRecord* r = GetRawBitmapData(bm);
    const bool usable = r && r->isValid && r->pixels && r->width == RBInteger(width) &&
                        r->height == RBInteger(height) && r->pixelBytes >= RBInteger(bpp) &&
                        r->rowBytes >= r->width * r->pixelBytes && r->redOffset < r->pixelBytes &&
                        r->greenOffset < r->pixelBytes && r->blueOffset < r->pixelBytes &&
                        (!alpha || r->alphaOffset < r->pixelBytes);
    if (!usable) {   // no memory for the pixels
      REALUnlockObject(bm);
      return tga::kOutOfMemory;
    }
    out->pixels = r->pixels;
    out->rowBytes = r->rowBytes;
    out->pixelBytes = size_t(r->pixelBytes);
    out->redOffset = r->redOffset;
    out->greenOffset = r->greenOffset;
    out->blueOffset = r->blueOffset;
    out->alphaOffset = r->alphaOffset;
    out->alpha = alpha;
    out->gray = false;
    m->bitmap = bm;
    return tga::kOk;
  }
  static bool Report(void* ctx, uint64_t value, uint64_t total) noexcept {
    return Progress::Report(static_cast<DecodeContext*>(ctx)->progress, value, total);
  }
};

// Runs the decoder and settles the importer's state; returns the bitmap or nil.
REALobject DecodeFor(CodecData* d, kit::Source& source) noexcept {
  Progress progress(d->progressHandler);
  DecodeContext dc;
  dc.progress = &progress;
  tga::DecodeHooks hooks;
  hooks.ctx = &dc;
  hooks.create = DecodeContext::Create;
  if (progress.active()) hooks.progress = DecodeContext::Report;
  tga::DecodeResult res = tga::Decode(source, hooks);
  if (res.created) d->rleCompressed = res.rle;
  kit::SetErrorCode(&d->error, res.status);
  if (res.status == tga::kOk || res.status == tga::kCanceled) return dc.bitmap;
  if (dc.bitmap) REALUnlockObject(dc.bitmap);
  return nullptr;
}

// Entry of every operation: the error state reset; null for a non-codec.
CodecData* Enter(CodecData* d) noexcept {
  if (d) kit::ResetError(&d->error);
  return d;
}
// A refusal: the code, and the result the operation then gives.
template <typename R>
R Fail(CodecData* d, int code, R result) noexcept {
  kit::SetErrorCode(&d->error, code);
  return result;
}
void Fail(CodecData* d, int code) noexcept { kit::SetErrorCode(&d->error, code); }

REALobject ImporterOpenFromFile(REALobject self, REALobject f) noexcept {
  CodecData* d = Enter(ImporterData(self));
  if (!d) return nullptr;
  if (!f) return Fail(d, tga::kInvalidParameter, REALobject(nullptr));
  RBOSFile file = kit::OpenFileForReading(f);
  if (!file) return Fail(d, tga::kCouldNotOpenFile, REALobject(nullptr));
  REALobject result = nullptr;
  {
    kit::Source src(file);
    result = DecodeFor(d, src);
  }
  RBOSFile_Close(file);
  return result;
}

REALobject ImporterOpenFromString(REALobject self, REALstring data) noexcept {
  CodecData* d = Enter(ImporterData(self));
  if (!d) return nullptr;
  size_t length = 0;
  const uint8_t* bytes = RBStringBytes(data, &length);
  if (!bytes || length == 0) return Fail(d, tga::kInvalidParameter, REALobject(nullptr));
  REALLockString(data);
  REALobject result = nullptr;
  {
    kit::Source src(bytes, length);
    result = DecodeFor(d, src);
  }
  REALUnlockString(data);
  return result;
}

REALobject ImporterOpenFromStream(REALobject self, REALobject stream) noexcept {
  CodecData* d = Enter(ImporterData(self));
  if (!d) return nullptr;
  kit::StreamReader reader;
  // Nil, or not a binary stream reader.
  if (!stream || !reader.Bind(stream)) return Fail(d, tga::kInvalidParameter, REALobject(nullptr));
  REALLockObject(stream);
  REALobject result = nullptr;
  {
    kit::Source src(kit::SourceKind::kExact, kit::StreamReader::Read, nullptr, &reader, -1);
    result = DecodeFor(d, src);
  }
  REALUnlockObject(stream);
  return result;
}

RBInteger ImporterGetLastErrorCode(REALobject self) noexcept {
  CodecData* d = ImporterData(self);
  return d ? d->error.lastError : 0;
}
RBInteger ImporterLastError(REALobject self, RBInteger) noexcept { return ImporterGetLastErrorCode(self); }
REALobject ImporterGetHandler(REALobject self, RBInteger) noexcept { return GetProgressHandler(ImporterData(self)); }
void ImporterSetHandler(REALobject self, RBInteger, REALobject value) noexcept {
  SetProgressHandler(ImporterData(self), value);
}

void CodecInitialize(CodecData* d) noexcept {
  if (!d) return;
  kit::InitError(&d->error);
  d->progressHandler = nullptr;
  d->rleCompressed = false;
  kit::InitKept(&d->kept);
}
void CodecFinalize(CodecData* d) noexcept {
  if (!d) return;
  kit::ReleaseError(&d->error);
  kit::FreeKept(&d->kept);
  if (!d->progressHandler) return;
  REALUnlockObject(d->progressHandler);
  d->progressHandler = nullptr;
}
void ImporterInitialize(REALobject self) noexcept { CodecInitialize(ImporterData(self)); }
void ImporterFinalize(REALobject self) noexcept { CodecFinalize(ImporterData(self)); }

// ---- exporter ----------------------------------------------------------------------------------

struct Checked {
  int status = tga::kOk;
  tga::PixelLayout layout;
  uint32_t width = 0, height = 0;
};

// Everything a save can refuse, before any file is touched.
Checked CheckImage(REALobject image) noexcept {
  Checked c;
  const RawBitmapRecord* r = GetRawBitmapData(image);
  if (!r) return c.status = tga::kInvalidParameter, c;   // not a RawBitmap
  if (r->depth > 8) return c.status = tga::kInvalidDepth, c;
  if (r->imageFormat > kRBFormat_XBGR) return c.status = tga::kInvalidColorSpace, c;
  if (!r->isValid || !r->pixels || r->imageFormat < 0 || r->width < 1 || r->height < 1 ||
      r->width > RBInteger(tga::kMaxDimension) || r->height > RBInteger(tga::kMaxDimension)) {
    return c.status = tga::kInvalidParameter, c;   // the header holds 16-bit sizes only
  }
  const bool alpha = r->hasAlpha != 0;
  const RBInteger ch = r->channels;
  const bool gray = ch <= 2;
  const RBInteger pb = r->pixelBytes;
  const bool shapeOk = ((ch == 1 || ch == 3) && !alpha) || ((ch == 2 || ch == 4) && alpha);
  const bool offsetsOk = pb >= 1 && pb <= 255 && r->redOffset < pb &&
                         (gray || (r->greenOffset < pb && r->blueOffset < pb)) && (!alpha || r->alphaOffset < pb);
  if (!shapeOk || !offsetsOk || r->rowBytes < r->width * pb) return c.status = tga::kInvalidParameter, c;
  c.layout.pixels = r->pixels;
  c.layout.rowBytes = r->rowBytes;
  c.layout.pixelBytes = size_t(pb);
  c.layout.redOffset = r->redOffset;
  c.layout.greenOffset = r->greenOffset;
  c.layout.blueOffset = r->blueOffset;
  c.layout.alphaOffset = r->alphaOffset;
  c.layout.gray = gray;
  c.layout.alpha = alpha;
  c.width = uint32_t(r->width);
  c.height = uint32_t(r->height);
  return c;
}

int EncodeFor(CodecData* d, const Checked& c, kit::Sink& sink, tga::EncodeHooks hooks = {}) noexcept {
  Progress progress(d->progressHandler);
  if (progress.active()) {
    hooks.ctx = &progress;
    hooks.progress = Progress::Report;
  }
  return tga::Encode(c.layout, c.width, c.height, d->rleCompressed, sink, hooks);
}

// The file is made once the encoder is ready to write, so a save refused
// before that leaves the target as it was.
struct FileTarget {
  REALobject target;
  kit::Sink* sink;
  bool made = false;
  static bool Begin(void* ctx) noexcept {
    auto* t = static_cast<FileTarget*>(ctx);
    t->made = t->sink->OpenFile(t->target);
    return t->made;
  }
};

void ExporterSaveToFile(REALobject self, REALobject image, REALobject f) noexcept {
  CodecData* d = Enter(ExporterData(self));
  if (!d) return;
  if (!image || !f) return Fail(d, tga::kInvalidParameter);
  Checked c = CheckImage(image);
  if (c.status != tga::kOk) return Fail(d, c.status);
  kit::Sink sink;
  FileTarget target{f, &sink};
  tga::EncodeHooks hooks;
  hooks.begin = FileTarget::Begin;
  hooks.beginCtx = &target;
  int status = EncodeFor(d, c, sink, hooks);
  if (status == tga::kOk && !target.made) status = tga::kCouldNotCreateFile;
  // A cancelled save keeps the rows it wrote.
  if (target.made && (status == tga::kOk || status == tga::kCanceled) && !sink.Finish() && status == tga::kOk)
    status = tga::kCouldNotWrite;
  kit::SetErrorCode(&d->error, status);
}

REALstring ExporterSaveToString(REALobject self, REALobject image) noexcept {
  CodecData* d = Enter(ExporterData(self));
  if (!d) return nullptr;
  if (!image) return Fail(d, tga::kInvalidParameter, REALstring(nullptr));
  Checked c = CheckImage(image);
  if (c.status != tga::kOk) return Fail(d, c.status, REALstring(nullptr));
  // Plain data has a known size: one buffer of exactly that, the rows
  // written straight into it. Run-length data grows from a quarter of it.
  uint64_t plain = tga::PlainFileBytes(c.width, c.height, c.layout.alpha);
  uint64_t expected = d->rleCompressed ? plain / 4 + 64 : plain;
  kit::Sink sink(&d->kept, expected <= SIZE_MAX / 2 ? size_t(expected) : 0);
  int status = EncodeFor(d, c, sink);
  REALstring result = kit::BuildString(sink);
  if (status == tga::kOk && !result) status = tga::kOutOfMemory;
  kit::SetErrorCode(&d->error, status);
  return result;
}

void ExporterSaveToStream(REALobject self, REALobject image, REALobject stream) noexcept {
  CodecData* d = Enter(ExporterData(self));
  if (!d) return;
  if (!image || !stream) return Fail(d, tga::kInvalidParameter);
  Checked c = CheckImage(image);
  if (c.status != tga::kOk) return Fail(d, c.status);
  kit::StreamWriter writer;
  if (!writer.Bind(stream)) return Fail(d, tga::kInvalidParameter);   // not a binary stream writer
  REALLockObject(stream);
  kit::Sink sink(kit::StreamWriter::Write, &writer);
  kit::SetErrorCode(&d->error, EncodeFor(d, c, sink));
  REALUnlockObject(stream);
}

RBInteger ExporterGetLastErrorCode(REALobject self) noexcept {
  CodecData* d = ExporterData(self);
  return d ? d->error.lastError : 0;
}
RBInteger ExporterLastError(REALobject self, RBInteger) noexcept { return ExporterGetLastErrorCode(self); }
REALobject ExporterGetHandler(REALobject self, RBInteger) noexcept { return GetProgressHandler(ExporterData(self)); }
void ExporterSetHandler(REALobject self, RBInteger, REALobject value) noexcept {
  SetProgressHandler(ExporterData(self), value);
}
void ExporterInitialize(REALobject self) noexcept { CodecInitialize(ExporterData(self)); }
void ExporterFinalize(REALobject self) noexcept { CodecFinalize(ExporterData(self)); }

// ---- registration ---------------------------------------------------------------------------------

template <typename F>
REALproc Proc(F* f) noexcept {
  return reinterpret_cast<REALproc>(f);
}
template <typename F>
void* Fn(F* f) noexcept {
  return reinterpret_cast<void*>(f);
}

constexpr uint32_t kMember = REALconsoleSafeMember;

REALproperty gImporterProperties[] = {
    {nullptr, "LastError", "RawTgaImporter.ErrorValues", kMember, Fn(ImporterLastError), nullptr, 0, nullptr, 0,
     nullptr},
    {nullptr, "RLECompressed", "Boolean", kMember, REALstandardGetter, nullptr,
     RBInteger(offsetof(CodecData, rleCompressed)), nullptr, 0, nullptr},
    // ProgressHandler: the setter takes its own reference (property values
    // arrive borrowed); the getter returns one for the caller.
    {nullptr, "ProgressHandler", "IProgressHandlerV2", kMember, Fn(ImporterGetHandler), Fn(ImporterSetHandler), 0,
     nullptr, 0, nullptr},
};

REALmethodDefinition gImporterMethods[] = {
    {Proc(ImporterOpenFromFile), nullptr, "OpenFromFile(f as FolderItem) as RawBitmap", kMember, 0, nullptr},
    {Proc(ImporterOpenFromString), nullptr, "OpenFromString(data as String) as RawBitmap", kMember, 0, nullptr},
    {Proc(ImporterOpenFromStream), nullptr, "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap", kMember, 0,
     nullptr},
    {Proc(ImporterGetLastErrorCode), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

const char* gImporterErrors[] = {
    "NO_ERROR = 0",
    "CANCELED = -1",
    "INVALID_PARAMETER = -2",
    "PARSE = -4",
    "COMPRESSION_TYPE_NOT_SUPPORTED = -7",
    "UNSUPPORTED_FORMAT = -9",
    "COULD_NOT_OPEN_FILE = -11",
};

REALproperty gExporterProperties[] = {
    {nullptr, "LastError", "RawTgaExporter.ErrorValues", kMember, Fn(ExporterLastError), nullptr, 0, nullptr, 0,
     nullptr},
    {nullptr, "RLECompressed", "Boolean", kMember, REALstandardGetter, REALstandardSetter,
     RBInteger(offsetof(CodecData, rleCompressed)), nullptr, 0, nullptr},
    // As for the importer: the setter locks the new handler itself.
    {nullptr, "ProgressHandler", "IProgressHandlerV2", kMember, Fn(ExporterGetHandler), Fn(ExporterSetHandler), 0,
     nullptr, 0, nullptr},
};

REALmethodDefinition gExporterMethods[] = {
    {Proc(ExporterSaveToFile), nullptr, "SaveToFile(image as RawBitmap,f as FolderItem)", kMember, 0, nullptr},
    {Proc(ExporterSaveToString), nullptr, "SaveToString(image as RawBitmap) as String", kMember, 0, nullptr},
    {Proc(ExporterSaveToStream), nullptr, "SaveToStream(image as RawBitmap,stream as IBinaryStreamWriter)", kMember, 0,
     nullptr},
    {Proc(ExporterGetLastErrorCode), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

const char* gExporterErrors[] = {
    "NO_ERROR = 0",
    "CANCELED = -1",
    "INVALID_PARAMETER = -2",
    "COULD_NOT_CREATE_FILE = -10",
    "INVALID_COLOR_SPACE = -20",
    "INVALID_DEPTH = -21",
    "COULD_NOT_WRITE = -30",
};

REALconstant gImporterConstants[] = {{"Version = 7.5", nullptr, 36}};
REALconstant gExporterConstants[] = {{"Version = 7.5", nullptr, 36}};

REALenum gImporterEnums[] = {rbreg::Enum("ErrorValues", gImporterErrors)};
REALenum gExporterEnums[] = {rbreg::Enum("ErrorValues", gExporterErrors)};

REALclassDefinition gImporterClass = rbreg::Class({
    .name = "RawTgaImporter",
    .dataSize = sizeof(CodecData),
    .constructor = ImporterInitialize,
    .destructor = ImporterFinalize,
    .properties = gImporterProperties,
    .methods = gImporterMethods,
    .interfaces = "IRawBitmapReader",
    .constants = gImporterConstants,
    .enums = gImporterEnums,
});
REALclassDefinition gExporterClass = rbreg::Class({
    .name = "RawTgaExporter",
    .dataSize = sizeof(CodecData),
    .constructor = ExporterInitialize,
    .destructor = ExporterFinalize,
    .properties = gExporterProperties,
    .methods = gExporterMethods,
    .interfaces = "IRawBitmapWriter",
    .constants = gExporterConstants,
    .enums = gExporterEnums,
});

}  // namespace

void PluginEntry() noexcept {
  if (!kit::HostServed()) return;   // hosts this codec does not serve
  InitializeRawBitmapSupport();
  gAddStrings = reinterpret_cast<REALAddStrings_fn>(RBResolveEntry("RuntimeAddString"));
  kit::RegisterCodec(&gImporterClass, &gExporterClass);
}
