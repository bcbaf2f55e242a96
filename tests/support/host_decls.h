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

// The reader and writer interfaces.
inline constexpr const char* kOpenFromFile = "OpenFromFile(f as FolderItem) as RawBitmap";
inline constexpr const char* kOpenFromString = "OpenFromString(data as String) as RawBitmap";
inline constexpr const char* kOpenFromStream = "OpenFromStream(stream as IBinaryStreamReader) as RawBitmap";
inline constexpr const char* kSaveToFile = "SaveToFile(image as RawBitmap,f as FolderItem)";
inline constexpr const char* kSaveToString = "SaveToString(image as RawBitmap) as String";
inline constexpr const char* kSaveToStream = "SaveToStream(image as RawBitmap,stream as IBinaryStreamWriter)";
inline constexpr const char* kGetLastErrorCode = "GetLastErrorCode() as Integer";

}  // namespace rbdecl

#endif
