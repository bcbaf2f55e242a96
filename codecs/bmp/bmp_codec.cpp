// The bmpcodec module: RawBMPImporter and RawBMPExporter on top of the
// byte-level reader and writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmp_format.h"
#include "rb_alloc.h"
#include "rb_client.h"
#include "rb_register.h"

namespace {

// Instance data of both classes.
struct CodecData {
  // The ErrorMessage properties read error.errorMessage by its byte offset in this struct, with no
  // accessor in between, so that field has to remain a host string.
  kit::ErrorState error;
  kit::KeptBuffer kept;  // the exporter's string buffer between saves
};

// Declared ahead because of a cycle: the accessors below need the class definitions, while the
// definitions at the end of the file need the functions that use those accessors.
extern REALclassDefinition gImporterClass;
extern REALclassDefinition gExporterClass;

CodecData* ImporterData(REALobject self) noexcept { return rbreg::DataOf<CodecData>(self, &gImporterClass); }
CodecData* ExporterData(REALobject self) noexcept { return rbreg::DataOf<CodecData>(self, &gExporterClass); }

// Missing instance data becomes a null error state, so the entry points can report errors without
// testing d themselves; the kit functions receive that null.
kit::ErrorState* ErrorOf(CodecData* d) noexcept { return d ? &d->error : nullptr; }
void SetError(CodecData* d, const kit::Status& s) noexcept { kit::SetError(ErrorOf(d), s); }
void SetError(CodecData* d, int code, const char* message) noexcept { kit::SetError(ErrorOf(d), code, message); }
void ResetError(CodecData* d) noexcept { kit::ResetError(ErrorOf(d)); }

// Shared by both classes, with def telling which one's data to look up. It must run before other
// methods, since they assume that error and kept are initialised.
void CodecInit(REALobject self, REALclassDefinition* def) noexcept {
  auto* d = rbreg::DataOf<CodecData>(self, def);
  if (!d) return;
  kit::InitError(&d->error);
  kit::InitKept(&d->kept);
}
// The counterpart of CodecInit: what gets initialised there has to be released here, or it leaks
// with each instance.
void CodecFree(REALobject self, REALclassDefinition* def) noexcept {
  auto* d = rbreg::DataOf<CodecData>(self, def);
  if (!d) return;
  kit::ReleaseError(&d->error);
  kit::FreeKept(&d->kept);
}
// The host passes a constructor or destructor just the object, so these wrappers supply the class
// definition that the shared code needs.
void ImporterInit(REALobject self) noexcept { CodecInit(self, &gImporterClass); }
void ImporterFree(REALobject self) noexcept { CodecFree(self, &gImporterClass); }
void ExporterInit(REALobject self) noexcept { CodecInit(self, &gExporterClass); }
void ExporterFree(REALobject self) noexcept { CodecFree(self, &gExporterClass); }

// The unnamed second parameter belongs to the property getter's shape. ImporterGetLastErrorCode
// passes 0 for it, so the property and the method return the same value.
RBInteger ImporterLastError(REALobject self, RBInteger) noexcept {
  CodecData* d = ImporterData(self);
  return d ? d->error.lastError : 0;
}
RBInteger ExporterLastError(REALobject self, RBInteger) noexcept {
  CodecData* d = ExporterData(self);
  return d ? d->error.lastError : 0;
}
RBInteger ImporterGetLastErrorCode(REALobject self) noexcept { return ImporterLastError(self, 0); }
RBInteger ExporterGetLastErrorCode(REALobject self) noexcept { return ExporterLastError(self, 0); }

// ---- type description, shared by both classes ------------------------------

REALarray InternetMediaTypes(REALobject) noexcept {
  static const char* const kTypes[] = {"image/bmp", "image/x-bmp"};
  // The count is written by hand and must follow the table; a number that is too large would read
  // past its end.
  return RBStringArray(kTypes, 2);
}
REALarray FileExtensions(REALobject) noexcept {
  static const char* const kExtensions[] = {".bmp", ".dib"};
  return RBStringArray(kExtensions, 2);
}
REALstring Uti(REALobject) noexcept { return RBStringUTF8("com.microsoft.bmp"); }
REALstring UtiDescription(REALobject) noexcept { return RBStringUTF8("Windows bitmap"); }
void UtiConformsTo(REALobject) noexcept {
  // Declared without a result: the text is built and dropped.
  REALstring s = RBStringUTF8("public.image");
  if (s) REALUnlockString(s);
}

// ---- reading -------------------------------------------------------------------

// Runs a whole decode on `in`; the bitmap or nil, with the error state set.
REALobject DecodeBitmap(CodecData* d, bmp::Input& in) noexcept {
  bmp::Info info;
  // The header comes first because the decoder, the size check and the bitmap's format are built
  // from info.
  bmp::Status s = bmp::ReadHeader(in, &info);
  if (!s.ok()) {
    SetError(d, s);
    return nullptr;
  }
  bmp::PixelDecoder decoder(info);
  // Palette and data are checked before the bitmap exists, so a file that fails here costs no
  // pixel memory and needs no object released.
  s = decoder.ReadPalette(in);
  if (s.ok()) s = decoder.CheckData(in);
  if (!s.ok()) {
    SetError(d, s);
    return nullptr;
  }
  // Last gate before the allocation: a size that does not fit is reported as an unsupported format
  // and not as a lack of memory.
  if (!bmp::DecodedSizeFits(info, nullptr)) {
    SetError(d, bmp::kUnsupportedFormat, "Invalid image size");
    return nullptr;
  }
  const RBInteger width = info.width;
  const RBInteger height = static_cast<RBInteger>(info.rows);
  const RBInteger bpp = info.outputAlpha ? 4 : 3;
  // A rowBytes of 0 leaves the row stride to the core, so the decoder has to be given
  // rec->rowBytes and must not assume width * bpp.
  REALobject bitmap = CreateRawBitmap(width, height, 0, info.outputAlpha ? kRBFormat_RGBA : kRBFormat_RGB);
  RawBitmapRecord* rec = bitmap ? GetRawBitmapData(bitmap) : nullptr;
  // The object may exist and still be unusable, so the record is compared with what was asked for
  // before anything is written to its pixels. An RGB bitmap 100 pixels wide needs rows of at least
  // 300 bytes. A mismatch of whatever kind is reported as out of memory.
  if (!rec || !rec->isValid || !rec->pixels || rec->width != width || rec->height != height ||
      rec->pixelBytes != bpp || rec->rowBytes < width * bpp) {
    if (bitmap) REALUnlockObject(bitmap);
    SetError(d, bmp::kOutOfMemory, nullptr);
    return nullptr;
  }
  rec->horizontalResolution = bmp::DpiFromPelsPerMeter(info.xPelsPerMeter);
  rec->verticalResolution = bmp::DpiFromPelsPerMeter(info.yPelsPerMeter);

  s = decoder.Decode(in, bmp::Target{rec->pixels, rec->rowBytes});
  if (!s.ok()) {
    // Rows decoded before the error are given up with the bitmap: the caller gets a complete image
    // or nil.
    REALUnlockObject(bitmap);
    SetError(d, s);
    return nullptr;
  }
  uint32_t profileSize = 0;
  bool noMemory = false;
  // A null profile has two meanings, told apart by noMemory: with false the bitmap is returned
  // without a profile, with true the whole read fails further down.
  uint8_t* profile = bmp::ReadEmbeddedProfile(in, info, &profileSize, &noMemory);
  if (profile) {
    if (rec->formatHandler && rec->formatHandler->setICCProfile) {
      rec->formatHandler->setICCProfile(rec, "Unknown", profile, static_cast<int32_t>(profileSize));
      // The core attaches copies; without memory for them there are none.
      if (!rec->iccProfileData || !rec->iccProfileName) noMemory = true;
    }
    // The buffer from ReadEmbeddedProfile is owned here. It can go at once because the record
    // holds copies, and it is freed on the failure path as well.
    RBFree(profile);
  }
  if (noMemory) {   // a profile the file holds is not dropped silently
    REALUnlockObject(bitmap);
    SetError(d, bmp::kOutOfMemory, nullptr);
    return nullptr;
  }
  return bitmap;
}

// Has the same shape as DecodeBitmap, so ReadFile and ReadString can run either one. It stops
// after the header, so damaged palette or pixel data goes unnoticed here.
REALobject Describe(CodecData* d, bmp::Input& in) noexcept {
  bmp::Info info;
  bmp::Status s = bmp::ReadHeader(in, &info);
  if (!s.ok()) {
    SetError(d, s);
    return nullptr;
  }
  REALobject desc = CreateRawBitmapDescription();
  RawBitmapDescriptionRecord* rec = desc ? GetRawBitmapDescriptionData(desc) : nullptr;
  if (!rec) {
    // Covers the case where the object was created but its record could not be reached; releasing
    // it keeps the failure from leaking.
    if (desc) REALUnlockObject(desc);
    SetError(d, bmp::kOutOfMemory, nullptr);
    return nullptr;
  }
  rec->width = info.width;
  rec->height = static_cast<RBInteger>(info.rows);
  rec->hasAlpha = 0;
  // This is the bit count from the file's header, not the depth of a decoded bitmap: a file with
  // 24 bits per pixel gives 24, while DecodeBitmap would produce 8-bit channels.
  rec->depth = static_cast<int16_t>(info.bitCount);
  return desc;
}

using Reader = REALobject (*)(CodecData*, bmp::Input&) noexcept;

// Common frame for the file methods: clear the old error, check, open, run the reader, close.
// Clearing first means that LastError speaks of this call and not of an earlier one.
REALobject ReadFile(REALobject self, REALobject f, Reader reader) noexcept {
  CodecData* d = ImporterData(self);
  ResetError(d);
  if (!f) {
    SetError(d, bmp::kInvalidParameter, "f was nil");
    return nullptr;
  }
  RBOSFile file = kit::OpenFileForReading(f);
  if (!file) {
    SetError(d, bmp::kCouldNotOpenFile, "Could not open file");
    return nullptr;
  }
  REALobject result = nullptr;
  {
    // The inner block ends the Source's life before the handle it was built on is closed. Without
    // the block, its destructor would run after RBOSFile_Close.
    kit::Source in(file);
    result = reader(d, in);
  }
  // The result is ignored because the handle was opened for reading, so no written data can be
  // lost in the close.
  RBOSFile_Close(file);
  return result;
}

// The in-memory counterpart of ReadFile. A nil string and an empty one are both refused as an
// invalid parameter, before a reader sees them.
REALobject ReadString(REALobject self, REALstring data, Reader reader) noexcept {
  CodecData* d = ImporterData(self);
  ResetError(d);
  size_t length = 0;
  const uint8_t* bytes = data ? RBStringBytes(data, &length) : nullptr;
  if (!bytes || length == 0) {
    SetError(d, bmp::kInvalidParameter, nullptr);
    return nullptr;
  }
  // bytes points into the host string, so an extra reference keeps it alive while the reader
  // works. It is dropped after the reader returns, and the two calls must stay paired if an early
  // return is added.
  REALLockString(data);
  bmp::Input in(bytes, length);
  REALobject result = reader(d, in);
  REALUnlockString(data);
  return result;
}

// The reader argument is the whole difference between opening and describing, so a fix to the file
// or string handling reaches both.
REALobject OpenFromFile(REALobject self, REALobject f) noexcept { return ReadFile(self, f, DecodeBitmap); }
REALobject OpenFromString(REALobject self, REALstring data) noexcept { return ReadString(self, data, DecodeBitmap); }
REALobject ReadHeaderFile(REALobject self, REALobject f) noexcept { return ReadFile(self, f, Describe); }
REALobject ReadHeaderString(REALobject self, REALstring data) noexcept { return ReadString(self, data, Describe); }

// ---- writing -------------------------------------------------------------------

// Everything a save needs, made before any file is touched.
struct Prepared {
  REALobject copy = nullptr;  // 8-bit copy of a deeper bitmap, or nil
  // Holds a plain pointer to pixels in the caller's bitmap or in copy, so it is usable just as
  // long as that bitmap lives. Prepared therefore has to outlast the call to WriteImage.
  bmp::Image image;
  bmp::Layout layout;
  // Working space of layout.rowSize bytes that the two save methods hand to WriteImage.
  uint8_t* row = nullptr;
  // Runs on the early returns too, including those after a failed Prepare, when row or copy may
  // still be null.
  ~Prepared() {
    RBFree(row);
    if (copy) REALUnlockObject(copy);
  }
};

// Offsets count from 0 within a pixel: with 3 bytes per pixel 0, 1 and 2 pass, and 3 would read
// into the next pixel.
bool OffsetInside(uint8_t offset, RBInteger pixelBytes) noexcept { return offset < pixelBytes; }

// Checks the record enough that the writer reads only inside its buffer.
bool Usable8Bit(const RawBitmapRecord* rec) noexcept {
  if (!rec->isValid || !rec->pixels || rec->width < 1 || rec->height < 1 || rec->pixelBytes < 1) return false;
  // The division comes first so that the product in the second test cannot overflow. It also
  // relies on the line above having ruled out a pixelBytes of 0.
  if (rec->width > INTPTR_MAX / rec->pixelBytes || rec->rowBytes < rec->width * rec->pixelBytes) return false;
  // The red offset is checked for gray records as well, whereas green and blue matter just for RGB
  // and alpha just when the record has it. ImageOf copies all four offsets regardless, so the
  // unchecked ones must stay unused.
  if (!OffsetInside(rec->redOffset, rec->pixelBytes)) return false;
  if (rec->colorSpace == kRBColorSpaceRGB &&
      (!OffsetInside(rec->greenOffset, rec->pixelBytes) || !OffsetInside(rec->blueOffset, rec->pixelBytes)))
    return false;
  if (rec->hasAlpha && !OffsetInside(rec->alphaOffset, rec->pixelBytes)) return false;
  return true;
}

// Copies the description but not the pixels; the result is valid while the record's pixel memory
// is. Callers run Usable8Bit first, since nothing is checked here.
bmp::Image ImageOf(const RawBitmapRecord* rec) noexcept {
  bmp::Image im;
  im.pixels = rec->pixels;
  im.rowBytes = rec->rowBytes;
  im.width = rec->width;
  im.height = rec->height;
  im.pixelBytes = static_cast<int>(rec->pixelBytes);
  im.redOffset = rec->redOffset;
  im.greenOffset = rec->greenOffset;
  im.blueOffset = rec->blueOffset;
  im.alphaOffset = rec->alphaOffset;
  // Whatever is not RGB counts as gray. That holds because Prepare has already turned CMYK away.
  im.gray = rec->colorSpace != kRBColorSpaceRGB;
  im.alpha = rec->hasAlpha != 0;
  im.horizontalResolution = rec->horizontalResolution;
  im.verticalResolution = rec->verticalResolution;
  return im;
}

// Fills p in stages and returns at the first problem, leaving what was made so far for the
// destructor of Prepared. On success image, layout and row are set; copy is set just for bitmaps
// whose depth is not 8.
bmp::Status Prepare(REALobject image, Prepared* p) noexcept {
  RawBitmapRecord* rec = GetRawBitmapData(image);
  if (!rec) return bmp::Status{bmp::kInvalidParameter, "Image is not valid"};
  // Tested before the general validity check, so a CMYK bitmap gets the color space error even
  // when its other fields are unusable.
  if (rec->colorSpace == kRBColorSpaceCMYK) return bmp::Status{bmp::kInvalidColorSpace, "Color space not supported"};
  // A coarse check for all depths. The offset checks follow in the 8-bit branch, because deeper
  // pixels are read by the record's own blit function and not through the offsets.
  if (!rec->isValid || !rec->pixels || rec->width < 1 || rec->height < 1 || rec->pixelBytes < 1 ||
      rec->rowBytes < rec->width)
    return bmp::Status{bmp::kInvalidParameter, "Image is not valid"};

  // An 8-bit bitmap is written straight from its own pixels without a copy. Other depths go
  // through an 8-bit RGB or RGBA bitmap first.
  if (rec->depth == 8) {
    if (!Usable8Bit(rec)) return bmp::Status{bmp::kInvalidParameter, "Image is not valid"};
    p->image = ImageOf(rec);
    bmp::Status s = bmp::PlanLayout(p->image, &p->layout);
    if (!s.ok()) return s;
  } else {
    RBBlitRowFn blit = nullptr;
    bool alpha = false;
    // Alpha survives if the record has it and offers an RGBA conversion. Otherwise the RGB
    // conversion is used, and the saved image has no alpha.
    if (rec->hasAlpha && rec->blitRowToRGBA) {
      blit = rec->blitRowToRGBA;
      alpha = true;
    } else if (rec->blitRowToRGB) {
      blit = rec->blitRowToRGB;
    } else {
      return bmp::Status{bmp::kCouldNotConvert, "Could not convert RawBitmap format to suitable destination format"};
    }
    // The copy has the default resolution, as a new bitmap does.
    bmp::Image planned;
    planned.pixels = rec->pixels;
    planned.width = rec->width;
    planned.height = rec->height;
    planned.alpha = alpha;
    // A trial plan made from size and alpha alone, so an image the layout refuses is turned down
    // before memory is spent on a full copy.
    bmp::Status s = bmp::PlanLayout(planned, &p->layout);
    if (!s.ok()) return s;
    p->copy = CreateRawBitmap(rec->width, rec->height, 0, alpha ? kRBFormat_RGBA : kRBFormat_RGB);
    RawBitmapRecord* c = p->copy ? GetRawBitmapData(p->copy) : nullptr;
    // The copy gets the same scrutiny as a caller's bitmap, and it must also match in size, depth
    // and alpha; otherwise the blit loop could write outside its rows. On failure it is released
    // by the destructor of Prepared.
    if (!c || !Usable8Bit(c) || c->width != rec->width || c->height != rec->height || c->depth != 8 ||
        c->hasAlpha != (alpha ? 1 : 0))
      return bmp::Status{bmp::kOutOfMemory, nullptr};
    // Source and copy rows are located with their own rowBytes, since the strides can differ: at
    // 100 pixels, a source with 6 bytes per pixel needs at least 600 bytes a row, and an RGB copy
    // at least 300.
    for (RBInteger y = 0; y < rec->height; ++y)
      blit(c, c->pixels + y * c->rowBytes, rec, rec->pixels + y * rec->rowBytes, static_cast<int32_t>(rec->width));
    p->image = ImageOf(c);
    // Planned again from the real copy, because the trial image carried no stride, offsets or
    // resolution. This second layout is the one used for writing.
    s = bmp::PlanLayout(p->image, &p->layout);
    if (!s.ok()) return s;
  }
  // Allocated last, as its size is known just after the final layout.
  p->row = static_cast<uint8_t*>(RBMalloc(p->layout.rowSize));
  if (!p->row) return bmp::Status{bmp::kOutOfMemory, nullptr};
  return bmp::Status{};
}

void SaveToFile(REALobject self, REALobject image, REALobject f) noexcept {
  CodecData* d = ExporterData(self);
  ResetError(d);
  if (!image || !f) {
    SetError(d, bmp::kInvalidParameter, "FolderItem or image is nil");
    return;
  }
  // Preparation, with its conversion and allocations, is finished before the sink opens, so an
  // unsuitable bitmap does not cause a file to be created.
  Prepared p;
  bmp::Status s = Prepare(image, &p);
  if (!s.ok()) {
    SetError(d, s);
    return;
  }
  kit::Sink sink;
  // Reported separately from a write error: a failure here is "could not create", while one during
  // or after WriteImage is "could not write" or the writer's own status.
  if (!sink.OpenFile(f)) {
    SetError(d, bmp::kCouldNotCreateFile, "Could not create file");
    return;
  }
  s = bmp::WriteImage(p.image, p.layout, p.row, sink);
  // A failed save leaves the target as it was (the sink drops its file); a
  // write the buffer held back can still fail when it is flushed.
  if (s.ok() && !sink.Finish()) s = bmp::Status{bmp::kCouldNotWrite, "Could not write"};
  if (!s.ok()) SetError(d, s);
}

// Follows the same path as SaveToFile, but the sink is a memory buffer. nil is returned on
// failure, with the reason in the error state.
REALstring SaveToString(REALobject self, REALobject image) noexcept {
  CodecData* d = ExporterData(self);
  ResetError(d);
  if (!image) {
    SetError(d, bmp::kInvalidParameter, "Image is nil");
    return nullptr;
  }
  Prepared p;
  bmp::Status s = Prepare(image, &p);
  if (!s.ok()) {
    SetError(d, s);
    return nullptr;
  }
  // The file size is known: one buffer of exactly that (or the larger one
  // kept from an earlier save), the rows encoded straight into it, and the
  // host string built from it once.
  kit::Sink buffer(d ? &d->kept : nullptr, p.layout.fileSize);
  // Space for the whole file is secured before encoding starts, so a shortage of memory shows up
  // here and not halfway through the rows.
  if (!buffer.Reserve(p.layout.fileSize)) {
    SetError(d, bmp::kOutOfMemory, nullptr);
    return nullptr;
  }
  s = bmp::WriteImage(p.image, p.layout, p.row, buffer);
  REALstring result = nullptr;
  if (s.ok()) {
    // A missing host string is treated as lack of memory, so nil does not come back with the error
    // state still at "no error".
    result = kit::BuildString(buffer);
    if (!result) s = bmp::Status{bmp::kOutOfMemory, nullptr};
  }
  if (!s.ok()) SetError(d, s);
  return result;
}

// ---- registration -------------------------------------------------------------

#define RB_FN(f) reinterpret_cast<REALproc>(f)

// LastError returns the number held in the error state and has this enum as its declared type, so
// a value here has to equal the code that the functions above store under that meaning.
const char* kImporterErrors[] = {"NO_ERROR = 0", "INVALID_PARAMETER = -2", "UNSUPPORTED_FORMAT = -9",
                                 "COULD_NOT_OPEN_FILE = -11"};
// The exporter has its own list because saving fails in other ways, such as an unsupported color
// space or a failed conversion.
const char* kExporterErrors[] = {"NO_ERROR = 0",
                                 "INVALID_PARAMETER = -2",
                                 "UNSUPPORTED_FORMAT = -9",
                                 "COULD_NOT_CREATE_FILE = -10",
                                 "INVALID_COLOR_SPACE = -20",
                                 "COULD_NOT_WRITE = -30",
                                 "UNKNOWN_RAWBITMAP_FORMAT = -55",
                                 "COULD_NOT_CONVERT_RAWBITMAP_FORMAT = -106"};

REALenum gImporterEnums[] = {rbreg::Enum("ErrorValues", kImporterErrors)};
REALenum gExporterEnums[] = {rbreg::Enum("ErrorValues", kExporterErrors)};

REALconstant gImporterConstants[] = {{"Version = 7.5", nullptr, 36}};
REALconstant gExporterConstants[] = {{"Version = 7.5", nullptr, 36}};

// ErrorMessage is fetched by the host's standard getter straight from the instance data at the
// given offset, whereas LastError calls ImporterLastError. Neither entry names a setter, so
// scripts can read but not assign them.
REALproperty gImporterProperties[] = {
    {nullptr, "ErrorMessage", "String", 0, REALstandardGetter, nullptr,
     static_cast<RBInteger>(offsetof(CodecData, error.errorMessage)), nullptr, 0, nullptr},
    {nullptr, "LastError", "RawBMPImporter.ErrorValues", 0, reinterpret_cast<void*>(ImporterLastError), nullptr, 0,
     nullptr, 0, nullptr},
};
REALproperty gExporterProperties[] = {
    {nullptr, "ErrorMessage", "String", 0, REALstandardGetter, nullptr,
     static_cast<RBInteger>(offsetof(CodecData, error.errorMessage)), nullptr, 0, nullptr},
    {nullptr, "LastError", "RawBMPExporter.ErrorValues", 0, reinterpret_cast<void*>(ExporterLastError), nullptr, 0,
     nullptr, 0, nullptr},
};

// RB_FN casts away the function type, so the compiler cannot compare a function with its
// declaration text. Parameters and result must be kept in step by hand, with self as an extra
// first parameter that the text leaves out. The two ReadHeader entries differ in their parameter
// type.
REALmethodDefinition gImporterMethods[] = {
    {RB_FN(OpenFromFile), nullptr, "OpenFromFile(f as FolderItem) as RawBitmap", 0, 0, nullptr},
    {RB_FN(OpenFromString), nullptr, "OpenFromString(data as String) as RawBitmap", 0, 0, nullptr},
    {RB_FN(ImporterGetLastErrorCode), nullptr, "GetLastErrorCode() as Integer", 0, 0, nullptr},
    {RB_FN(InternetMediaTypes), nullptr, "InternetMediaTypes() as String()", 0, 0, nullptr},
    {RB_FN(FileExtensions), nullptr, "FileExtensions() as String()", 0, 0, nullptr},
    {RB_FN(ReadHeaderFile), nullptr, "ReadHeader(f as FolderItem) as RawBitmapDescription", 0, 0, nullptr},
    {RB_FN(ReadHeaderString), nullptr, "ReadHeader(data as String) as RawBitmapDescription", 0, 0, nullptr},
    {RB_FN(Uti), nullptr, "UTI() as String", 0, 0, nullptr},
    {RB_FN(UtiDescription), nullptr, "UTIDescription() as String", 0, 0, nullptr},
    {RB_FN(UtiConformsTo), nullptr, "UTIConformsTo()", 0, 0, nullptr},
};
// The type description functions are the same ones the importer lists; they can be shared because
// they ignore the object passed to them.
REALmethodDefinition gExporterMethods[] = {
    {RB_FN(SaveToFile), nullptr, "SaveToFile(image as RawBitmap,f as FolderItem)", 0, 0, nullptr},
    {RB_FN(SaveToString), nullptr, "SaveToString(image as RawBitmap) as String", 0, 0, nullptr},
    {RB_FN(ExporterGetLastErrorCode), nullptr, "GetLastErrorCode() as Integer", 0, 0, nullptr},
    {RB_FN(InternetMediaTypes), nullptr, "InternetMediaTypes() as String()", 0, 0, nullptr},
    {RB_FN(FileExtensions), nullptr, "FileExtensions() as String()", 0, 0, nullptr},
    {RB_FN(Uti), nullptr, "UTI() as String", 0, 0, nullptr},
    {RB_FN(UtiDescription), nullptr, "UTIDescription() as String", 0, 0, nullptr},
    {RB_FN(UtiConformsTo), nullptr, "UTIConformsTo()", 0, 0, nullptr},
};

// dataSize has to be the size of CodecData, since ImporterData hands out the instance data as that
// struct. The tables are referred to by the definition, which is why they are static objects
// declared before it.
REALclassDefinition gImporterClass = rbreg::Class({
    .name = "RawBMPImporter",
    .dataSize = sizeof(CodecData),
    .constructor = ImporterInit,
    .destructor = ImporterFree,
    .properties = gImporterProperties,
    .methods = gImporterMethods,
    .interfaces = "IRawBitmapReader, IRawBitmapReaderV2",
    .constants = gImporterConstants,
    .enums = gImporterEnums,
});
// Uses the same data struct as the importer but its own constructor and destructor, because the
// data lookup depends on the class definition passed to it.
REALclassDefinition gExporterClass = rbreg::Class({
    .name = "RawBMPExporter",
    .dataSize = sizeof(CodecData),
    .constructor = ExporterInit,
    .destructor = ExporterFree,
    .properties = gExporterProperties,
    .methods = gExporterMethods,
    .interfaces = "IRawBitmapWriter, IRawBitmapWriterV2",
    .constants = gExporterConstants,
    .enums = gExporterEnums,
});

}  // namespace

// The order matters: nothing is done unless the host check succeeds, and the cached class
// references are cleared before the classes are registered, so no method can run with references
// from earlier.
void PluginEntry() noexcept {
  if (!kit::HostServed()) return;
  InitializeRawBitmapSupport();
  kit::RegisterCodec(&gImporterClass, &gExporterClass);
}
