// The hdrcodec module: RawHDRImporter and RawHDRExporter.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "hdr_codec.h"
#include "hdr_format.h"
#include "hdr_transfer.h"
#include "rb_client.h"
#include "rb_register.h"

namespace {

struct ImporterData {
  float gamma;                    // gamma of the last header read
  kit::ErrorState error;
  RBInteger defaultImportFormat;  // ImportFormat of the one-argument opens
};

struct ExporterData {
  float gamma;  // stored and returned only
  kit::ErrorState error;
  kit::KeptBuffer kept;  // the string buffer between saves
};

extern REALclassDefinition gImporterClass;
extern REALclassDefinition gExporterClass;

ImporterData* importerData(REALobject self) noexcept {
  return self ? static_cast<ImporterData*>(REALGetClassData(self, &gImporterClass)) : nullptr;
}

ExporterData* exporterData(REALobject self) noexcept {
  return self ? static_cast<ExporterData*>(REALGetClassData(self, &gExporterClass)) : nullptr;
}

template <typename D>
HdrErrorState errorsOf(D* d) noexcept {
  return &d->error;
}

// Error state of either class: code and owned message.
template <typename D>
void setError(D* d, RBInteger code, const char* message) noexcept {
  kit::SetError(&d->error, static_cast<int>(code), message);
}
template <typename D>
void clearError(D* d) noexcept {
  kit::ResetError(&d->error);
}
// Finalizer of either class: releases the message.
template <typename D>
void releaseMessage(D* d) noexcept {
  if (d) kit::ReleaseError(&d->error);
}

// ---- importer ---------------------------------------------------------------------

void importerInit(REALobject self) noexcept {
  ImporterData* d = importerData(self);
  if (!d) return;
  d->gamma = 1.8f;
  kit::InitError(&d->error);
  d->defaultImportFormat = kHdrImportRGB;
}

void importerFinal(REALobject self) noexcept { releaseMessage(importerData(self)); }

// Header, gamma, pixels: shared by the file and the string forms.
REALobject decodeStream(ImporterData* d, kit::Source* stream, RBInteger format) noexcept {
  HdrErrorSlot slot{&d->error, {}};
  int32_t width = 0, height = 0;
  HdrHeaderInfo info{};
  if (HdrReadHeader(stream, &width, &height, &info, &slot) != 0) {
    kit::SetErrorCode(&d->error, kHdrUnsupportedFormat);
    return nullptr;
  }
  d->gamma = HdrGammaFromHeader(&info);
  return HdrDecodeImage(errorsOf(d), width, height, info.orientation, format, stream);
}

bool checkFormat(ImporterData* d, RBInteger format) noexcept {
  if (HdrBitmapFormatFor(format) >= 0) return true;
  setError(d, kHdrInvalidParameter, "Unknown import format");
  return false;
}

REALobject openFromFile(REALobject self, REALobject f, RBInteger format) noexcept {
  ImporterData* d = importerData(self);
  if (!d) return nullptr;
  clearError(d);
  if (!f) {
    setError(d, kHdrInvalidParameter, "f was nil");
    return nullptr;
  }
  if (!checkFormat(d, format)) return nullptr;
  RBOSFile file = kit::OpenFileForReading(f);
  if (!file) {
    setError(d, kHdrCouldNotOpenFile, "Could not open file");
    return nullptr;
  }
  REALobject result = nullptr;
  {
    kit::Source stream(file);
    result = decodeStream(d, &stream, format);
  }
  RBOSFile_Close(file);
  return result;
}

REALobject openFromString(REALobject self, REALstring data, RBInteger format) noexcept {
  ImporterData* d = importerData(self);
  if (!d) return nullptr;
  clearError(d);
  size_t length = 0;
  const uint8_t* bytes = RBStringBytes(data, &length);
  if (!bytes || length == 0) {
    setError(d, kHdrInvalidParameter, "data parameter was empty");
    return nullptr;
  }
  if (!checkFormat(d, format)) return nullptr;
  kit::Source stream(bytes, length);
  return decodeStream(d, &stream, format);
}

REALobject openFromFileDefault(REALobject self, REALobject f) noexcept {
  ImporterData* d = importerData(self);
  return openFromFile(self, f, d ? d->defaultImportFormat : kHdrImportRGB);
}

REALobject openFromStringDefault(REALobject self, REALstring data) noexcept {
  ImporterData* d = importerData(self);
  return openFromString(self, data, d ? d->defaultImportFormat : kHdrImportRGB);
}

RBInteger importerLastError(REALobject self) noexcept {
  ImporterData* d = importerData(self);
  return d ? d->error.lastError : 0;
}

RBInteger importerLastErrorProperty(REALobject self, RBInteger) noexcept { return importerLastError(self); }

// ---- exporter ---------------------------------------------------------------------

void exporterInit(REALobject self) noexcept {
  ExporterData* d = exporterData(self);
  if (!d) return;
  d->gamma = 1.8f;
  kit::InitError(&d->error);
  kit::InitKept(&d->kept);
}

void exporterFinal(REALobject self) noexcept {
  ExporterData* d = exporterData(self);
  releaseMessage(d);
  if (d) kit::FreeKept(&d->kept);
}

// Every check that can refuse a save, before anything is touched: the
// bitmap record and its path, or null with the error set.
const RawBitmapRecord* checkImage(ExporterData* d, REALobject image, HdrEncodePath* path) noexcept {
  const RawBitmapRecord* bm = GetRawBitmapData(image);
  if (!bm) {
    setError(d, kHdrInvalidParameter, "Image is not a valid RawBitmap");
    return nullptr;
  }
  if (bm->colorSpace == kRBColorSpaceCMYK) {
    setError(d, kHdrInvalidColorSpace, "Color space not supported");
    return nullptr;
  }
  *path = HdrChooseEncodePath(bm);
  if (*path == kHdrEncodeNone) {
    setError(d, kHdrUnknownRawBitmapFormat, "Unknown RawBitmap format");
    return nullptr;
  }
  if (!HdrBitmapUsable(bm, *path)) {
    setError(d, kHdrInvalidParameter, "Image is not a valid RawBitmap");
    return nullptr;
  }
  return bm;
}

// What every export writes: "#?RADIANCE", the format line, "-Y h +X w".
HdrHeaderInfo exportHeader() noexcept {
  HdrHeaderInfo info{};
  info.valid = kHdrValidProgramType | kHdrValidOrientation;
  strncpy(info.programType, "RADIANCE", sizeof(info.programType) - 1);
  info.orientation = kHdrNegYPosX;
  return info;
}

// Header and scanlines into a stream; 0 or -1 with the error set.
int encodeStream(ExporterData* d, const RawBitmapRecord* bm, HdrEncodePath path, HdrWriter* stream) noexcept {
  // Scratch first: without it the scanlines would come out in another form.
  if (!HdrReserveScanline(stream, static_cast<int32_t>(bm->width))) {
    setError(d, kHdrCouldNotWrite, "Write error");
    return -1;
  }
  HdrHeaderInfo info = exportHeader();
  HdrErrorSlot slot{};
  if (HdrWriteHeader(stream, static_cast<int32_t>(bm->width), static_cast<int32_t>(bm->height), &info, &slot) != 0) {
    setError(d, kHdrCouldNotWrite, "Write error");
    return -1;
  }
  return HdrEncodeImage(errorsOf(d), bm, path, stream);
}

void saveToFile(REALobject self, REALobject image, REALobject f) noexcept {
  ExporterData* d = exporterData(self);
  if (!d) return;
  clearError(d);
  if (!f || !image) {
    setError(d, kHdrInvalidParameter, "FolderItem or image is nil");
    return;
  }
  HdrEncodePath path = kHdrEncodeNone;
  const RawBitmapRecord* bm = checkImage(d, image, &path);
  if (!bm) return;

  kit::Sink sink;
  if (!sink.OpenFile(f)) {
    setError(d, kHdrCouldNotCreateFile, "Could not create file");
    return;
  }
  HdrWriter stream = HdrWriterOver(&sink);
  int rc = encodeStream(d, bm, path, &stream);
  HdrWriterRelease(&stream);
  // A failed save leaves the target as it was (the sink drops its file);
  // buffered bytes that cannot reach the disk are a failed save too.
  if (rc == 0 && !sink.Finish()) setError(d, kHdrCouldNotWrite, "Write error");
}

REALstring saveToString(REALobject self, REALobject image) noexcept {
  ExporterData* d = exporterData(self);
  if (!d) return nullptr;
  clearError(d);
  if (!image) {
    setError(d, kHdrInvalidParameter, "Image is nil");
    return nullptr;
  }
  HdrEncodePath path = kHdrEncodeNone;
  const RawBitmapRecord* bm = checkImage(d, image, &path);
  if (!bm) return nullptr;

  // Room for the largest the scanlines can take (flat pixels, or run-length
  // planes at their bound) and the header, so the buffer never grows.
  const uint64_t w = static_cast<uint64_t>(bm->width), h = static_cast<uint64_t>(bm->height);
  const uint64_t row = HdrRleWidth(bm->width) ? 4 + 4 * static_cast<uint64_t>(HdrRleBound(static_cast<size_t>(w))) : 4 * w;
  const uint64_t bound = row <= (UINT64_MAX - 4096) / h ? row * h + 4096 : UINT64_MAX;
  kit::Sink sink(&d->kept, bound <= SIZE_MAX / 2 ? static_cast<size_t>(bound) : 0);
  HdrWriter stream = HdrWriterOver(&sink);
  REALstring result = nullptr;
  if (encodeStream(d, bm, path, &stream) == 0) {
    result = kit::BuildString(sink);
    if (!result) setError(d, kHdrCouldNotWrite, "Write error");
  }
  HdrWriterRelease(&stream);
  return result;
}

RBInteger exporterLastError(REALobject self) noexcept {
  ExporterData* d = exporterData(self);
  return d ? d->error.lastError : 0;
}

RBInteger exporterLastErrorProperty(REALobject self, RBInteger) noexcept { return exporterLastError(self); }

// ---- registration -------------------------------------------------------------------

const uint32_t kMember = REALconsoleSafeMember;

template <typename F>
REALproc proc(F f) noexcept {
  return reinterpret_cast<REALproc>(f);
}

REALproperty gImporterProperties[] = {
    {nullptr, "Gamma", "Single", kMember, REALstandardGetter, REALstandardSetter,
     static_cast<RBInteger>(offsetof(ImporterData, gamma)), nullptr, 0, nullptr},
    {nullptr, "ErrorMessage", "String", kMember, REALstandardGetter, nullptr,
     static_cast<RBInteger>(offsetof(ImporterData, error.errorMessage)), nullptr, 0, nullptr},
    {nullptr, "DefaultImportFormat", "RawHDRImporter.ImportFormat", kMember, REALstandardGetter, REALstandardSetter,
     static_cast<RBInteger>(offsetof(ImporterData, defaultImportFormat)), nullptr, 0, nullptr},
    {nullptr, "LastError", "RawHDRImporter.ErrorValues", kMember, reinterpret_cast<void*>(importerLastErrorProperty),
     nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition gImporterMethods[] = {
    {proc(openFromFile), nullptr, "OpenFromFile(f as FolderItem, format as RawHDRImporter.ImportFormat) as RawBitmap",
     kMember, 0, nullptr},
    {proc(openFromString), nullptr,
     "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap", kMember, 0, nullptr},
    {proc(openFromFileDefault), nullptr, "OpenFromFile(f as FolderItem) as RawBitmap", kMember, 0, nullptr},
    {proc(openFromStringDefault), nullptr, "OpenFromString(data as String) as RawBitmap", kMember, 0, nullptr},
    {proc(importerLastError), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

REALconstant gVersionConstant[] = {{"Version = 7.5", nullptr, 36}};

const char* gImportFormatEntries[] = {"RGB = 0", "RRGGBB = 1", "RGBf = 2"};
const char* gImporterErrorEntries[] = {"NO_ERROR = 0", "INVALID_PARAMETER = -2", "UNSUPPORTED_FORMAT = -9",
                                       "COULD_NOT_OPEN_FILE = -11", "OUT_OF_MEMORY_ERROR = -23"};
REALenum gImporterEnums[] = {
    rbreg::Enum("ImportFormat", gImportFormatEntries),
    rbreg::Enum("ErrorValues", gImporterErrorEntries),
};

REALproperty gExporterProperties[] = {
    {nullptr, "Gamma", "Single", kMember, REALstandardGetter, REALstandardSetter,
     static_cast<RBInteger>(offsetof(ExporterData, gamma)), nullptr, 0, nullptr},
    {nullptr, "ErrorMessage", "String", kMember, REALstandardGetter, nullptr,
     static_cast<RBInteger>(offsetof(ExporterData, error.errorMessage)), nullptr, 0, nullptr},
    {nullptr, "LastError", "RawHDRExporter.ErrorValues", kMember, reinterpret_cast<void*>(exporterLastErrorProperty),
     nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition gExporterMethods[] = {
    {proc(saveToFile), nullptr, "SaveToFile(image as RawBitmap,f as FolderItem)", kMember, 0, nullptr},
    {proc(saveToString), nullptr, "SaveToString(image as RawBitmap) as String", kMember, 0, nullptr},
    {proc(exporterLastError), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

const char* gExporterErrorEntries[] = {"NO_ERROR = 0",
                                       "INVALID_PARAMETER = -2",
                                       "UNSUPPORTED_FORMAT = -9",
                                       "COULD_NOT_CREATE_FILE = -10",
                                       "INVALID_COLOR_SPACE = -20",
                                       "COULD_NOT_WRITE = -30",
                                       "UNKNOWN_RAWBITMAP_FORMAT = -55"};
REALenum gExporterEnums[] = {rbreg::Enum("ErrorValues", gExporterErrorEntries)};

REALclassDefinition gImporterClass = rbreg::Class({
    .name = "RawHDRImporter",
    .dataSize = sizeof(ImporterData),
    .constructor = importerInit,
    .destructor = importerFinal,
    .properties = gImporterProperties,
    .methods = gImporterMethods,
    .interfaces = "IRawBitmapReader",
    .constants = gVersionConstant,
    .enums = gImporterEnums,
});

REALclassDefinition gExporterClass = rbreg::Class({
    .name = "RawHDRExporter",
    .dataSize = sizeof(ExporterData),
    .constructor = exporterInit,
    .destructor = exporterFinal,
    .properties = gExporterProperties,
    .methods = gExporterMethods,
    .interfaces = "IRawBitmapWriter",
    .constants = gVersionConstant,
    .enums = gExporterEnums,
});

}  // namespace

void PluginEntry() noexcept {
  double version = REALGetRBVersion();
  if (version < 2011 && version != 100) return;
  SetClassConsoleSafe(&gImporterClass);
  SetClassConsoleSafe(&gExporterClass);
  InitializeRawBitmapSupport();
  REALRegisterClass(&gImporterClass);
  REALRegisterClass(&gExporterClass);
}
