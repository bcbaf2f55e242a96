// Declarations host code calls the modules' members by, written once for
// every test that uses them (the text as the modules register it).
#ifndef TESTS_SUPPORT_HOST_DECLS_H
#define TESTS_SUPPORT_HOST_DECLS_H

namespace rbdecl {

// RawBitmap
inline constexpr const char* kFormatCtor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
    "imageFormat as RawBitmapFormat)";
inline constexpr const char* kChannelCtor = "Constructor(width as Integer,height as Integer,channels as Integer)";
inline constexpr const char* kConvert = "Convert(imageFormat as RawBitmapFormat) as RawBitmap";
inline constexpr const char* kClone = "Clone(addAlphaChannel as Boolean) as RawBitmap";
inline constexpr const char* kDrawBitmap = "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)";
inline constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
inline constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)";

// The reader and writer interfaces
inline constexpr const char* kOpenFromFile = "OpenFromFile(f as FolderItem) as RawBitmap";
inline constexpr const char* kOpenFromString = "OpenFromString(data as String) as RawBitmap";
inline constexpr const char* kOpenFromStream = "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap";
inline constexpr const char* kSaveToFile = "SaveToFile(image as RawBitmap,f as FolderItem)";
inline constexpr const char* kSaveToString = "SaveToString(image as RawBitmap) as String";
inline constexpr const char* kSaveToStream = "SaveToStream(image as RawBitmap,stream as IBinaryStreamWriter)";
inline constexpr const char* kGetLastErrorCode = "GetLastErrorCode() as Integer";

// IProgressHandlerV2 and the HDR importer's opens with a format
inline constexpr const char* kOnProgress =
    "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)";
inline constexpr const char* kHdrOpenFromFile =
    "OpenFromFile(f as FolderItem, format as RawHDRImporter.ImportFormat) as RawBitmap";
inline constexpr const char* kHdrOpenFromString =
    "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap";

// RawBitmapMask
inline constexpr const char* kMaskRectToneCtor =
    "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32, maskTone as UInt8)";
inline constexpr const char* kMaskBitmapChannelCtor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";
inline constexpr const char* kMaskPolygonToneCtor = "Constructor(polygonProvider as Object, maskTone as UInt8)";
inline constexpr const char* kHFade = "CreateHorizontalFadingMask(start as UInt32, width as UInt32) as RawBitmapMask";
inline constexpr const char* kVFade = "CreateVerticalFadingMask(start as UInt32, height as UInt32) as RawBitmapMask";

// The colour classes
inline constexpr const char* kRGB8 =
    "From8BitComponents(red as UInt8, green as UInt8, blue as UInt8, alpha as UInt8 = 255) as "
    "VantorelColors.RGBColor";
inline constexpr const char* kRGB16 =
    "From16BitComponents(red as UInt16, green as UInt16, blue as UInt16, alpha as UInt16 = 65535) as "
    "VantorelColors.RGBColor";
inline constexpr const char* kCMYK8 =
    "From8BitComponents(cyan as UInt8, magenta as UInt8, yellow as UInt8, key as UInt8, alpha as UInt8 = "
    "255) as VantorelColors.CMYKColor";
inline constexpr const char* kCMYK16 =
    "From16BitComponents(cyan as UInt16, magenta as UInt16, yellow as UInt16, key as UInt16, alpha as UInt16 "
    "= 65535) as VantorelColors.CMYKColor";
inline constexpr const char* kToCMYK = "ToCMYKColor() As VantorelColors.CMYKColor";
inline constexpr const char* kToRGB = "ToRGBColor() As VantorelColors.RGBColor";

// The geometry module
inline constexpr const char* kPointClass = "VantorelGeometry.Point";
inline constexpr const char* kRectangleClass = "VantorelGeometry.Rectangle";
inline constexpr const char* kPointAdd = "Operator_Add(rval as VantorelGeometry.Point) as VantorelGeometry.Point";
inline constexpr const char* kRectangleUnion = "Union(r2 as VantorelGeometry.Rectangle) as VantorelGeometry.Rectangle";

// The host's Picture constructors
inline constexpr const char* kAlphaPicture = "Constructor(width as Integer, height as Integer)";
inline constexpr const char* kDepthPicture = "Constructor(width as Integer, height as Integer, Depth as Integer)";

}  // namespace rbdecl

#endif
