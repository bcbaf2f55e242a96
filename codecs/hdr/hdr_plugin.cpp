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

using namespace hdr;

// Exposes two host classes, one turning HDR data into a bitmap and one turning a bitmap into HDR
// data, each from or to a file or a string. The file and string forms differ only in setting up
// the byte stream: both opens end in DecodeStream, both saves in EncodeStream. An open or save
// first clears the instance's error state, then checks its arguments, so the code and message
// describe the latest call only. The tables near the end bind these functions to the names scripts
// use, and PluginEntry registers both classes.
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

// Declared ahead because the accessors below need the class addresses, while the definitions at
// the end need the functions that use those accessors.
extern REALclassDefinition gImporterClass;
extern REALclassDefinition gExporterClass;

ImporterData* ImporterOf(REALobject self) noexcept { return rbreg::DataOf<ImporterData>(self, &gImporterClass); }

ExporterData* ExporterOf(REALobject self) noexcept { return rbreg::DataOf<ExporterData>(self, &gExporterClass); }

template <typename D>
ErrorState ErrorsOf(D* d) noexcept {
  return &d->error;
}

// Error state of either class: code and owned message.
template <typename D>
void SetError(D* d, RBInteger code, const char* message) noexcept {
  kit::SetError(&d->error, static_cast<int>(code), message);
}
template <typename D>
void ClearError(D* d) noexcept {
  kit::ResetError(&d->error);
}
// Finalizer of either class: releases the message.
template <typename D>
void ReleaseMessage(D* d) noexcept {
  // The finalizers pass the accessor's result on unchecked, so null has to be accepted here.
  if (d) kit::ReleaseError(&d->error);
}

// ---- importer ---------------------------------------------------------------------

void ImporterInit(REALobject self) noexcept {
  ImporterData* d = ImporterOf(self);
  if (!d) return;
  // The same value GammaFromHeader falls back to, so Gamma reads 1.8 both before the first open
  // and after a header without a usable GAMMA line.
  d->gamma = 1.8f;
  kit::InitError(&d->error);
  d->defaultImportFormat = kImportRGB;
}

void ImporterFinal(REALobject self) noexcept { ReleaseMessage(ImporterOf(self)); }

// Header, gamma, pixels: shared by the file and the string forms.
REALobject DecodeStream(ImporterData* d, kit::Source* stream, RBInteger format) noexcept {
  ErrorSlot slot{&d->error, {}};
  int32_t width = 0, height = 0;
  HeaderInfo info{};
  if (ReadHeader(stream, &width, &height, &info, &slot) != 0) {
    // Replaces whatever code the header reader left: any header failure is reported as an
    // unsupported format.
    kit::SetErrorCode(&d->error, kUnsupportedFormat);
    return nullptr;
  }
  // Set once the header is good but before the pixels are decoded: a bad header keeps the previous
  // value, while a later pixel failure still leaves the new one. GAMMA=2.2 gives 1 / 2.2 = 0.4545,
  // stored as 0.45. The value is for the caller to read and is not passed to the decoder.
  d->gamma = GammaFromHeader(&info);
  return DecodeImage(ErrorsOf(d), width, height, info.orientation, format, stream);
}

// DefaultImportFormat is written by the standard setter with no check of ours, so a format is
// tested at each open instead. A negative result from BitmapFormatFor means there is no bitmap
// format for it.
bool CheckFormat(ImporterData* d, RBInteger format) noexcept {
  if (BitmapFormatFor(format) >= 0) return true;
  SetError(d, kInvalidParameter, "Unknown import format");
  return false;
}

REALobject OpenFromFile(REALobject self, REALobject f, RBInteger format) noexcept {
  ImporterData* d = ImporterOf(self);
  if (!d) return nullptr;
  ClearError(d);
  if (!f) {
    SetError(d, kInvalidParameter, "f was nil");
    return nullptr;
  }
  // Tested before the file is opened, so a bad format leaves no handle to close.
  if (!CheckFormat(d, format)) return nullptr;
  RBOSFile file = kit::OpenFileForReading(f);
  if (!file) {
    SetError(d, kCouldNotOpenFile, "Could not open file");
    return nullptr;
  }
  REALobject result = nullptr;
  {
    // The inner scope ends the Source's life before the handle it was built on is closed. Decoding
    // failures come through here too, so the handle is closed on every path after a successful
    // open.
    kit::Source stream(file);
    result = DecodeStream(d, &stream, format);
  }
  RBOSFile_Close(file);
  return result;
}

REALobject OpenFromString(REALobject self, REALstring data, RBInteger format) noexcept {
  ImporterData* d = ImporterOf(self);
  if (!d) return nullptr;
  ClearError(d);
  size_t length = 0;
  const uint8_t* bytes = RBStringBytes(data, &length);
  // Null and zero-length data get the same error, and it takes precedence over a bad format.
  if (!bytes || length == 0) {
    SetError(d, kInvalidParameter, "data parameter was empty");
    return nullptr;
  }
  if (!CheckFormat(d, format)) return nullptr;
  kit::Source stream(bytes, length);
  return DecodeStream(d, &stream, format);
}

REALobject OpenFromFileDefault(REALobject self, REALobject f) noexcept {
  ImporterData* d = ImporterOf(self);
  // The fallback only avoids reading through a null d; OpenFromFile fetches the data again and
  // returns null in that case.
  return OpenFromFile(self, f, d ? d->defaultImportFormat : kImportRGB);
}

REALobject OpenFromStringDefault(REALobject self, REALstring data) noexcept {
  ImporterData* d = ImporterOf(self);
  return OpenFromString(self, data, d ? d->defaultImportFormat : kImportRGB);
}

RBInteger ImporterLastError(REALobject self) noexcept {
  ImporterData* d = ImporterOf(self);
  // Without instance data the answer is 0, the value scripts know as NO_ERROR.
  return d ? d->error.lastError : 0;
}

// A property getter takes an extra integer, the parameter from the property table, which is
// ignored here; the method form has no such argument, hence two functions.
RBInteger ImporterLastErrorProperty(REALobject self, RBInteger) noexcept { return ImporterLastError(self); }

// ---- exporter ---------------------------------------------------------------------

void ExporterInit(REALobject self) noexcept {
  ExporterData* d = ExporterOf(self);
  if (!d) return;
  d->gamma = 1.8f;
  kit::InitError(&d->error);
  // ExporterFinal frees this buffer even if nothing was ever saved, so it must be initialised
  // here.
  kit::InitKept(&d->kept);
}

void ExporterFinal(REALobject self) noexcept {
  ExporterData* d = ExporterOf(self);
  ReleaseMessage(d);
  if (d) kit::FreeKept(&d->kept);
}

// Every check that can refuse a save, before anything is touched: the
// bitmap record and its path, or null with the error set.
const RawBitmapRecord* CheckImage(ExporterData* d, REALobject image, EncodePath* path) noexcept {
  const RawBitmapRecord* bm = GetRawBitmapData(image);
  if (!bm) {
    SetError(d, kInvalidParameter, "Image is not a valid RawBitmap");
    return nullptr;
  }
  // Tested before a path is chosen, so CMYK gets its own error code whatever the path would have
  // been.
  if (bm->colorSpace == kRBColorSpaceCMYK) {
    SetError(d, kInvalidColorSpace, "Color space not supported");
    return nullptr;
  }
  *path = ChooseEncodePath(bm);
  if (*path == kEncodeNone) {
    SetError(d, kUnknownRawBitmapFormat, "Unknown RawBitmap format");
    return nullptr;
  }
  // Needs the chosen path, so it has to come last.
  if (!BitmapUsable(bm, *path)) {
    SetError(d, kInvalidParameter, "Image is not a valid RawBitmap");
    return nullptr;
  }
  return bm;
}

// What every export writes: "#?RADIANCE", the format line, "-Y h +X w".
HeaderInfo ExportHeader() noexcept {
  HeaderInfo info{};
  // Only fields flagged here count as present. Gamma is not flagged, so the exporter's Gamma does
  // not reach the output.
  info.valid = kValidProgramType | kValidOrientation;
  // The struct starts zeroed and the copy stops one byte short of the array, so the text stays
  // terminated.
  strncpy(info.programType, "RADIANCE", sizeof(info.programType) - 1);
  info.orientation = kNegYPosX;
  return info;
}

// Header and scanlines into a stream; 0 or -1 with the error set.
int EncodeStream(ExporterData* d, const RawBitmapRecord* bm, EncodePath path, Writer* stream) noexcept {
  // Scratch first: without it the scanlines would come out in another form.
  if (!ReserveScanline(stream, static_cast<int32_t>(bm->width))) {
    SetError(d, kCouldNotWrite, "Write error");
    return -1;
  }
  HeaderInfo info = ExportHeader();
  // Tied to no error state, unlike the importer's slot; the failure is recorded by the SetError
  // below.
  ErrorSlot slot{};
  if (WriteHeader(stream, static_cast<int32_t>(bm->width), static_cast<int32_t>(bm->height), &info, &slot) != 0) {
    SetError(d, kCouldNotWrite, "Write error");
    return -1;
  }
  return EncodeImage(ErrorsOf(d), bm, path, stream);
}

void SaveToFile(REALobject self, REALobject image, REALobject f) noexcept {
  ExporterData* d = ExporterOf(self);
  if (!d) return;
  ClearError(d);
  if (!f || !image) {
    SetError(d, kInvalidParameter, "FolderItem or image is nil");
    return;
  }
  EncodePath path = kEncodeNone;
  // All refusals happen before the sink opens the target, so a rejected image creates no file.
  const RawBitmapRecord* bm = CheckImage(d, image, &path);
  if (!bm) return;

  kit::Sink sink;
  if (!sink.OpenFile(f)) {
    SetError(d, kCouldNotCreateFile, "Could not create file");
    return;
  }
  Writer stream = WriterOver(&sink);
  int rc = EncodeStream(d, bm, path, &stream);
  // Released whether or not encoding worked, since the scanline scratch may have been reserved
  // before the failure.
  WriterRelease(&stream);
  // A failed save leaves the target as it was (the sink drops its file);
  // buffered bytes that cannot reach the disk are a failed save too.
  if (rc == 0 && !sink.Finish()) SetError(d, kCouldNotWrite, "Write error");
}

REALstring SaveToString(REALobject self, REALobject image) noexcept {
  ExporterData* d = ExporterOf(self);
  if (!d) return nullptr;
  ClearError(d);
  if (!image) {
    SetError(d, kInvalidParameter, "Image is nil");
    return nullptr;
  }
  EncodePath path = kEncodeNone;
  const RawBitmapRecord* bm = CheckImage(d, image, &path);
  if (!bm) return nullptr;

  // Room for the largest the scanlines can take (flat pixels, or run-length
  // planes at their bound) and the header, so the buffer never grows.
  const uint64_t w = static_cast<uint64_t>(bm->width), h = static_cast<uint64_t>(bm->height);
  // A run-length row is a 4-byte marker plus four planes of at most RleBound(w) bytes; a flat row
  // is 4 bytes a pixel. Ten flat rows of 4 pixels give 16 * 10 + 4096 = 4256 bytes, the 4096 being
  // room for the header.
  const uint64_t row = RleWidth(bm->width) ? 4 + 4 * static_cast<uint64_t>(RleBound(static_cast<size_t>(w))) : 4 * w;
  // Dividing first keeps row * h + 4096 from wrapping; h must be above 0. A size that would wrap
  // becomes UINT64_MAX, which fails the test on the next line, so 0 is passed instead.
  const uint64_t bound = row <= (UINT64_MAX - 4096) / h ? row * h + 4096 : UINT64_MAX;
  kit::Sink sink(&d->kept, bound <= SIZE_MAX / 2 ? static_cast<size_t>(bound) : 0);
  Writer stream = WriterOver(&sink);
  REALstring result = nullptr;
  if (EncodeStream(d, bm, path, &stream) == 0) {
    // The string is built from the sink's bytes, so this must come before the sink goes out of
    // scope. The buffer behind it belongs to the instance and is reused by the next save.
    result = kit::BuildString(sink);
    if (!result) SetError(d, kCouldNotWrite, "Write error");
  }
  WriterRelease(&stream);
  return result;
}

RBInteger ExporterLastError(REALobject self) noexcept {
  ExporterData* d = ExporterOf(self);
  return d ? d->error.lastError : 0;
}

RBInteger ExporterLastErrorProperty(REALobject self, RBInteger) noexcept { return ExporterLastError(self); }

// ---- registration -------------------------------------------------------------------

const uint32_t kMember = REALconsoleSafeMember;

// The cast drops the signature, so the compiler cannot compare a function with its declaration
// string in the method tables; keep the two in step by hand.
template <typename F>
REALproc Proc(F f) noexcept {
  return reinterpret_cast<REALproc>(f);
}

// The standard accessors work on the field at the given offset, so a field's C++ type must match
// the declared type, such as float for Single. A null setter makes a property read-only.
REALproperty gImporterProperties[] = {
    {nullptr, "Gamma", "Single", kMember, REALstandardGetter, REALstandardSetter,
     static_cast<RBInteger>(offsetof(ImporterData, gamma)), nullptr, 0, nullptr},
    {nullptr, "ErrorMessage", "String", kMember, REALstandardGetter, nullptr,
     static_cast<RBInteger>(offsetof(ImporterData, error.errorMessage)), nullptr, 0, nullptr},
    {nullptr, "DefaultImportFormat", "RawHDRImporter.ImportFormat", kMember, REALstandardGetter, REALstandardSetter,
     static_cast<RBInteger>(offsetof(ImporterData, defaultImportFormat)), nullptr, 0, nullptr},
    {nullptr, "LastError", "RawHDRImporter.ErrorValues", kMember, reinterpret_cast<void*>(ImporterLastErrorProperty),
     nullptr, 0, nullptr, 0, nullptr},
};

// OpenFromFile and OpenFromString are each listed twice as overloads; the one-argument forms lead
// to the Default functions.
REALmethodDefinition gImporterMethods[] = {
    {Proc(OpenFromFile), nullptr, "OpenFromFile(f as FolderItem, format as RawHDRImporter.ImportFormat) as RawBitmap",
     kMember, 0, nullptr},
    {Proc(OpenFromString), nullptr,
     "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap", kMember, 0, nullptr},
    {Proc(OpenFromFileDefault), nullptr, "OpenFromFile(f as FolderItem) as RawBitmap", kMember, 0, nullptr},
    {Proc(OpenFromStringDefault), nullptr, "OpenFromString(data as String) as RawBitmap", kMember, 0, nullptr},
    {Proc(ImporterLastError), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

REALconstant gVersionConstant[] = {{"Version = 7.5", nullptr, 36}};

// Scripts pass these numbers straight to the open functions, so they must equal the kImport
// constants.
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
    {nullptr, "LastError", "RawHDRExporter.ErrorValues", kMember, reinterpret_cast<void*>(ExporterLastErrorProperty),
     nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition gExporterMethods[] = {
    {Proc(SaveToFile), nullptr, "SaveToFile(image as RawBitmap,f as FolderItem)", kMember, 0, nullptr},
    {Proc(SaveToString), nullptr, "SaveToString(image as RawBitmap) as String", kMember, 0, nullptr},
    {Proc(ExporterLastError), nullptr, "GetLastErrorCode() as Integer", kMember, 0, nullptr},
};

// The values must equal the codes given to SetError, since LastError hands them out unchanged.
const char* gExporterErrorEntries[] = {"NO_ERROR = 0",
                                       "INVALID_PARAMETER = -2",
                                       "UNSUPPORTED_FORMAT = -9",
                                       "COULD_NOT_CREATE_FILE = -10",
                                       "INVALID_COLOR_SPACE = -20",
                                       "COULD_NOT_WRITE = -30",
                                       "UNKNOWN_RAWBITMAP_FORMAT = -55"};
REALenum gExporterEnums[] = {rbreg::Enum("ErrorValues", gExporterErrorEntries)};

// The initialisers must follow the field order of the struct, and dataSize must be that of the
// type ImporterOf returns.
REALclassDefinition gImporterClass = rbreg::Class({
    .name = "RawHDRImporter",
    .dataSize = sizeof(ImporterData),
    .constructor = ImporterInit,
    .destructor = ImporterFinal,
    .properties = gImporterProperties,
    .methods = gImporterMethods,
    .interfaces = "IRawBitmapReader",
    .constants = gVersionConstant,
    .enums = gImporterEnums,
});

REALclassDefinition gExporterClass = rbreg::Class({
    .name = "RawHDRExporter",
    .dataSize = sizeof(ExporterData),
    .constructor = ExporterInit,
    .destructor = ExporterFinal,
    .properties = gExporterProperties,
    .methods = gExporterMethods,
    .interfaces = "IRawBitmapWriter",
    .constants = gVersionConstant,
    .enums = gExporterEnums,
});

}  // namespace

void PluginEntry() noexcept {
  // Nothing is registered when this check fails.
  if (!kit::HostServed()) return;
  // Comes before registration because the methods of both classes work with RawBitmap objects.
  InitializeRawBitmapSupport();
  kit::RegisterCodec(&gImporterClass, &gExporterClass);
}
