// Declarations host code calls the modules' members by, written once for
// every test that uses them (the text as the modules register it), and the
// members of the interfaces host code implements. A test that checks how
// the host matches a declaration written differently keeps its own text.
#ifndef TESTS_SUPPORT_HOST_DECLS_H
#define TESTS_SUPPORT_HOST_DECLS_H

namespace rbdecl {

// RawBitmap
inline constexpr const char* kSizeCtor = "Constructor(width as Integer,height as Integer)";
// The last two of the four Integers are easy to swap unnoticed, since the types match: channels
// comes before rowBytes.
inline constexpr const char* kRowBytesCtor =
    "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)";
// The two literals join with nothing between them, giving "rowBytes as Integer,imageFormat as
// RawBitmapFormat". PatternBitmap passes a nil block and 0 for rowBytes, then steps through the
// rows by the rowBytes it finds in the record, so callers need not work out a row size themselves.
// The nil has to be cast to REALobject to give the argument its type.
inline constexpr const char* kFormatCtor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
    "imageFormat as RawBitmapFormat)";
// Shares its first three parameters with kRowBytesCtor, so only the full text tells the two
// constructors apart.
inline constexpr const char* kChannelCtor = "Constructor(width as Integer,height as Integer,channels as Integer)";
inline constexpr const char* kConvert = "Convert(imageFormat as RawBitmapFormat) as RawBitmap";
inline constexpr const char* kClone = "Clone(addAlphaChannel as Boolean) as RawBitmap";
inline constexpr const char* kDrawBitmap = "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)";
inline constexpr const char* kPixel = "Pixel(x as Integer, y as Integer) as Color";
inline constexpr const char* kFillRect =
    "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)";
inline constexpr const char* kPixelAlpha = "PixelAlpha(x as Integer, y as Integer) as UInt8";
inline constexpr const char* kFillRectAlpha =
    "FillRectAlpha(x as Integer, y as Integer,width as Integer, height as Integer, alpha as UInt8)";
// The split falls inside one parameter: the space after the last "ByRef" of the first line keeps
// it apart from "k". Reflowing the literals must preserve that space.
inline constexpr const char* kGetComponents =
    "GetPixelComponents(x as Integer, y as Integer, ByRef r as Single, ByRef g as Single, ByRef b as Single, ByRef "
    "k as Single, ByRef a as Single)";
// Takes the components in the same r, g, b, k, a order as kGetComponents, but by value, so the
// text has no ByRef.
inline constexpr const char* kSetComponents =
    "SetPixelComponents(x as Integer, y as Integer, r as Single, g as Single, b as Single, k as Single, a as Single)";
inline constexpr const char* kDrawLine =
    "DrawLine(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)";
inline constexpr const char* kDrawLineAA =
    "DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)";
inline constexpr const char* kUnpremultiply = "Unpremultiply()";
inline constexpr const char* kCopyICC = "CopyICCColorProfileFrom(source as RawBitmap)";
inline constexpr const char* kClearICC = "ClearICCColorProfile()";

// The reader and writer interfaces
inline constexpr const char* kOpenFromFile = "OpenFromFile(f as FolderItem) as RawBitmap";
inline constexpr const char* kOpenFromString = "OpenFromString(data as String) as RawBitmap";
// The stream argument is an object of a class that implements IBinaryStreamReader, which host code
// has to define first; Streams::reader does both steps.
inline constexpr const char* kOpenFromStream = "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap";
// Image first, then target. Nothing is returned, so a caller learns the outcome only by asking the
// same exporter through kGetLastErrorCode.
inline constexpr const char* kSaveToFile = "SaveToFile(image as RawBitmap,f as FolderItem)";
// A non-empty result does not prove success: a TGA save cancelled by its handler returns the bytes
// written so far and reports -1. The returned string must be released before the fixture's leak
// check runs.
inline constexpr const char* kSaveToString = "SaveToString(image as RawBitmap) as String";
inline constexpr const char* kSaveToStream = "SaveToStream(image as RawBitmap,stream as IBinaryStreamWriter)";
// The save tests read this right after each save, before the exporter is used again. They expect 0
// for success, -1 for a cancelled save, -2 for a nil or invalid image, -10 for a file that cannot
// be created and -30 for a failed write.
inline constexpr const char* kGetLastErrorCode = "GetLastErrorCode() as Integer";
inline constexpr const char* kReadHeaderFile = "ReadHeader(f as FolderItem) as RawBitmapDescription";
// Same method name as kReadHeaderFile; the parameter type selects the overload, so the name alone
// would be ambiguous.
inline constexpr const char* kReadHeaderString = "ReadHeader(data as String) as RawBitmapDescription";
// The parentheses after the return type mark an array of strings, not a single String.
inline constexpr const char* kInternetMediaTypes = "InternetMediaTypes() as String()";
inline constexpr const char* kFileExtensions = "FileExtensions() as String()";
inline constexpr const char* kUTI = "UTI() as String";
inline constexpr const char* kUTIDescription = "UTIDescription() as String";
inline constexpr const char* kUTIConformsTo = "UTIConformsTo()";

// IBinaryStreamReader and IBinaryStreamWriter (host code implements them)
inline constexpr const char* kStreamRead = "Read(count as Integer) as String";
// Streams::reader answers true once its position reaches the input size, so an empty input is at
// its end before the first Read.
inline constexpr const char* kStreamEOF = "EOF() as Boolean";
// Registered by the reader and the writer classes in Streams alike; both return 0, so a failure
// seen with them does not come from the stream.
inline constexpr const char* kStreamLastError = "LastError() as Integer";
// Has no return value. The writer in Streams appends each block to what came before, so the order
// of calls decides the final bytes.
inline constexpr const char* kStreamWrite = "Write(data as String)";

// IProgressHandler and IProgressHandlerV2, and the HDR importer's opens with a format
inline constexpr const char* kOnProgressV1 = "OnProgress(value as Integer,total as Integer)";
// ByRef cancel reaches the host-code handler as a bool pointer, and setting it to true stops the
// save. In the TGA test, cancelling at report 1 (row 50) of a 9 pixel wide, 4 byte image keeps 18
// + 51 * 36 = 1854 bytes.
inline constexpr const char* kOnProgress =
    "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)";
// An overload of OpenFromFile with a second parameter, whose type is written with its class name
// in front.
inline constexpr const char* kHdrOpenFromFile =
    "OpenFromFile(f as FolderItem, format as RawHDRImporter.ImportFormat) as RawBitmap";
inline constexpr const char* kHdrOpenFromString =
    "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap";

// RawBitmapMask
inline constexpr const char* kMaskRectCtor =
    "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)";
// This and the next constructor differ only in the trailing inverted flag; kMaskBitmapChannelCtor
// adds the channel after that.
inline constexpr const char* kMaskBitmapCtor = "Constructor(bitMap as RawBitmap)";
inline constexpr const char* kMaskBitmapInvertedCtor = "Constructor(bitMap as RawBitmap, inverted as Boolean)";
// The parameter is a plain Object, so the declaration itself does not say which methods a provider
// needs.
inline constexpr const char* kMaskPolygonCtor = "Constructor(polygonProvider as Object)";
// Position and size are UInt32 here, unlike the Integer coordinates of RawBitmap, so a negative
// origin cannot be expressed.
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
// The default alpha is part of the text. 65535 is the largest UInt16, as 255 is the largest UInt8
// in the 8-bit form.
inline constexpr const char* kRGB16 =
    "From16BitComponents(red as UInt16, green as UInt16, blue as UInt16, alpha as UInt16 = 65535) as "
    "VantorelColors.RGBColor";
// The split separates "= " from its default value; joined, the text reads "alpha as UInt8 = 255)".
inline constexpr const char* kCMYK8 =
    "From8BitComponents(cyan as UInt8, magenta as UInt8, yellow as UInt8, key as UInt8, alpha as UInt8 = "
    "255) as VantorelColors.CMYKColor";
inline constexpr const char* kCMYK16 =
    "From16BitComponents(cyan as UInt16, magenta as UInt16, yellow as UInt16, key as UInt16, alpha as UInt16 "
    "= 65535) as VantorelColors.CMYKColor";
inline constexpr const char* kToCMYK = "ToCMYKColor() As VantorelColors.CMYKColor";
inline constexpr const char* kToRGB = "ToRGBColor() As VantorelColors.RGBColor";
// Backs the comparison operators: the sign of the Integer tells less, equal or greater, with 0 for
// equal.
inline constexpr const char* kRGBCompare = "Operator_Compare(value As VantorelColors.RGBColor) As Integer";
inline constexpr const char* kCMYKCompare = "Operator_Compare(value As VantorelColors.CMYKColor) As Integer";
// With a parameter, Operator_Convert builds the object from a Color; the form without one, below,
// converts the object to a Color.
inline constexpr const char* kColorFromColor = "Operator_Convert(value As Color)";
inline constexpr const char* kColorToColor = "Operator_Convert() As Color";

// The geometry module
inline constexpr const char* kPointClass = "VantorelGeometry.Point";
// A class name like kPointClass, not a member declaration, so it goes where a class is asked for.
inline constexpr const char* kRectangleClass = "VantorelGeometry.Rectangle";
inline constexpr const char* kPointAdd = "Operator_Add(rval as VantorelGeometry.Point) as VantorelGeometry.Point";
inline constexpr const char* kRectangleUnion = "Union(r2 as VantorelGeometry.Rectangle) as VantorelGeometry.Rectangle";
inline constexpr const char* kPointCtor = "Constructor(x as Integer,y as Integer)";
inline constexpr const char* kRectangleCtor = "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)";
// Builds a rectangle from two Point objects where kRectangleCtor takes four Integers.
inline constexpr const char* kRectanglePointsCtor =
    "Constructor(p1 as VantorelGeometry.Point,p2 as VantorelGeometry.Point)";
inline constexpr const char* kRangeCtor = "Constructor(minimum as UInt8,maximum as UInt8)";
inline constexpr const char* kRectangleOffset = "Offset(dx as Integer, dy as Integer)";
inline constexpr const char* kRectangleInset = "Inset(x as Integer, y as Integer)";
inline constexpr const char* kRectangleIsEmpty = "IsEmpty() as Boolean";
inline constexpr const char* kRectangleEqual = "Equal(r2 as VantorelGeometry.Rectangle) as Boolean";
// Like the other member texts, this names no class of its own; only the parameter type sets it
// apart from kRectangleEqual.
inline constexpr const char* kRangeEqual = "Equal(r2 as UInt8Range) as Boolean";
inline constexpr const char* kContainsXY = "Contains(x as Integer, y as Integer) as Boolean";
inline constexpr const char* kContainsPoint = "Contains(pt as VantorelGeometry.Point) as Boolean";

// The picture converters
inline constexpr const char* kToPicture = "ToPicture(image as RawBitmap) as Picture";
// The default value belongs to the declaration, which makes this a different text from kToPicture
// even when the flag is left out.
inline constexpr const char* kToPictureFavor =
    "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture";
inline constexpr const char* kFromPicture = "FromPicture(image as Picture) as RawBitmap";

// The host's Picture and MemoryBlock
inline constexpr const char* kAlphaPicture = "Constructor(width as Integer, height as Integer)";
inline constexpr const char* kDepthPicture = "Constructor(width as Integer, height as Integer, Depth as Integer)";
inline constexpr const char* kPictureMask = "Mask(Create as Boolean) as Picture";
// "assigns" marks the parameter that receives the right-hand side of an assignment, so this is the
// setter to the getter above.
inline constexpr const char* kPictureSetMask = "Mask(assigns newMask as Picture)";
inline constexpr const char* kMemoryBlockCtor = "Constructor(bytes as Integer)";

// PolygonF, the polygon provider host code defines (tests/masks/polygonf.cpp)
inline constexpr const char* kAddPoint = "AddPoint(x as Single, y as Single)";
inline constexpr const char* kRemovePointTest = "RemovePointTest()";
inline constexpr const char* kRemoveFunctions = "RemoveFunctions()";
inline constexpr const char* kPolygonTestCount = "TestCount() as Integer";

}  // namespace rbdecl

#endif
