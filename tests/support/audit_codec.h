// Argument tables for the codec tests: what host code may pass where an
// importer or exporter declares a FolderItem, a String or a RawBitmap, and
// the checks every answer must pass.
#ifndef TESTS_AUDIT_AUDIT_CODEC_H
#define TESTS_AUDIT_AUDIT_CODEC_H

#include "audit_support.h"
#include "host_decls.h"

namespace audit {

// Folder items to read from: nil, unreadable places, objects of other
// classes, an endless device, an empty file and `good` (a file of the
// codec's format). `readable` marks the entries that name a readable file.
struct Source {
  std::string name;
  Obj item;
  bool readable = false;
};

inline std::vector<Source> fileSources(Host& host, const Bytes& good) {
  std::vector<Source> out;
  out.push_back({"nil", Obj()});
  for (BadPlace& p : badPlaces(host)) out.push_back({p.name, std::move(p.item)});
  for (Named& n : strangers(host, scratchPath("no-such-file.img")))
    if (n.name != "FolderItem") out.push_back({n.name, std::move(n.obj)});
  out.push_back({"RawBitmap", formatBitmap(host, 5, 2, 2)});
#if !defined(_WIN32)
  out.push_back({"endless device", host.folderItem("/dev/zero"), true});
#endif
  writeFile(scratchPath("empty.img"), {});
  out.push_back({"empty file", host.folderItem(scratchPath("empty.img")), true});
  writeFile(scratchPath("good.img"), good);
  out.push_back({"good file", host.folderItem(scratchPath("good.img")), true});
  Bytes half(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  writeFile(scratchPath("half.img"), half);
  out.push_back({"truncated file", host.folderItem(scratchPath("half.img")), true});
  return out;
}

struct Text {
  std::string name;
  Str s;
};

// Strings to read from: nil, empty, short, garbage, a truncated and a
// whole file of the codec's format, one with trailing bytes, and the same
// bytes in a UTF-16 string.
inline std::vector<Text> stringSources(Host& host, const Bytes& good) {
  const std::string g(good.begin(), good.end());
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  std::vector<Text> out;
  out.push_back({"nil string", Str()});
  out.push_back({"empty string", host.string("")});
  out.push_back({"one byte", host.string(std::string(1, '\x42'))});
  out.push_back({"13 bytes", host.string(g.substr(0, 13))});
  out.push_back({"garbage", host.string(garbage, 0)});
  out.push_back({"all 0xFF", host.string(std::string(300, '\xFF'), 0)});
  out.push_back({"truncated", host.string(g.substr(0, g.size() / 2), 0)});
  out.push_back({"one byte short", host.string(g.substr(0, g.size() - 1), 0)});
  out.push_back({"good", host.string(g, 0)});
  out.push_back({"good with trailing bytes", host.string(g + garbage, 0)});
  out.push_back({"good as UTF-16", host.string(g.size() % 2 ? g + '\0' : g, kREALTextEncodingUTF16)});
  return out;
}

// Images to save: nil, objects of other classes, bitmaps without pixels
// and valid bitmaps of every format.
inline std::vector<Bitmap> imageArguments(Host& host) {
  std::vector<Bitmap> out;
  out.push_back({"nil", Obj()});
  for (Named& n : strangers(host, scratchPath("x"))) out.push_back({n.name, std::move(n.obj)});
  for (Bitmap& b : invalidBitmaps(host)) out.push_back(std::move(b));
  for (Bitmap& b : validBitmaps(host, 3, 2)) {
    if (isValid(host, b.bm.get())) fillPattern(host, host.get<Obj>(b.bm.get(), "MemoryBlock").get(), 29);
    out.push_back(std::move(b));
  }
  // Sizes beyond what 16-bit header fields hold.
  out.push_back({"wide", formatBitmap(host, 3, 70000, 1), true});
  out.push_back({"tall", formatBitmap(host, 5, 1, 70000), true});
  return out;
}

// Places to save to: nil, places that cannot be written, objects of other
// classes; the last one is a writable file (it exists beforehand).
struct Target {
  std::string name;
  Obj item;
  bool writable = false;
};

inline const Bytes kOldContent = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};

inline std::vector<Target> saveTargets(Host& host, const std::string& goodPath) {
  std::vector<Target> out;
  out.push_back({"nil", Obj()});
  for (BadPlace& p : badPlaces(host))
    if (p.name != "missing file") out.push_back({p.name, std::move(p.item)});
  for (Named& n : strangers(host, scratchPath("x")))
    if (n.name != "FolderItem") out.push_back({n.name, std::move(n.obj)});
  out.push_back({"RawBitmap", formatBitmap(host, 5, 2, 2)});
  writeFile(goodPath, kOldContent);
  out.push_back({"existing file", host.folderItem(goodPath), true});
  return out;
}

// A result of an open: nil or a consistent bitmap.
inline void expectOpened(Host& host, const Obj& result, const std::string& what) {
  if (result) expectConsistentBitmap(host, result.get(), what);
}


// Little-endian fields for crafted headers.
inline std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// ---- sweeps shared by the three codecs -------------------------------------------

struct OpenDecl {
  std::string declaration;   // takes one FolderItem or String argument
  bool header = false;       // returns a RawBitmapDescription
};

struct CodecUnderTest {
  std::string importer, exporter;
  std::vector<OpenDecl> fileOpens, stringOpens;
  bool messages = false;                                    // the classes keep ErrorMessage
  std::vector<RBInteger> importerErrors, exporterErrors;    // every code they may report
  std::function<bool(Host&, REALobject)> saveable;          // images the exporter accepts
  std::function<void(Host&, REALobject)> configure;         // settings of the exporter, if any
  std::vector<std::pair<std::string, std::string>> crafted; // headers with extreme sizes and the like
};

using rbdecl::kSaveToFile;
using rbdecl::kSaveToString;
inline constexpr const char* kLastErrorCode = rbdecl::kGetLastErrorCode;
using rbdecl::kOpenFromFile;
using rbdecl::kOpenFromString;

// The error state after a call: GetLastErrorCode, the LastError property
// and ErrorMessage agree and the code is one the class declares.
inline RBInteger errorAfter(Host& host, REALobject codec, const std::vector<RBInteger>& allowed, bool messages,
                            const std::string& what) {
  const RBInteger code = host.call<RBInteger>(codec, kLastErrorCode);
  EXPECT_EQ(host.get<RBInteger>(codec, "LastError"), code) << what;
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), code), allowed.end()) << what << ": error " << code;
  if (messages) {
    Str message = host.get<Str>(codec, "ErrorMessage");
    if (code == 0) {
      EXPECT_TRUE(message.isNil()) << what << ": message " << message.bytes();
    }
  }
  return code;
}

inline bool isBitmapObject(Host& host, REALobject o) { return o && host.className(o) == "RawBitmap"; }

// Every open declaration with every source: unreadable sources give nil
// and an error; the good source opens; nothing else may do more than
// give nil, an error or a consistent result.
inline void sweepImporter(Host& host, const CodecUnderTest& codec, const Bytes& good) {
  Obj imp = host.newObject(codec.importer);
  std::vector<Source> files = fileSources(host, good);
  for (const OpenDecl& d : codec.fileOpens)
    for (Source& src : files) {
      const std::string what = d.declaration + " with " + src.name;
      Obj r = host.call<Obj>(imp.get(), d.declaration, src.item.get());
      const RBInteger code = errorAfter(host, imp.get(), codec.importerErrors, codec.messages, what);
      if (!src.readable) {
        EXPECT_FALSE(r) << what;
        EXPECT_LT(code, 0) << what;
      }
      if (src.name == "good file") {
        EXPECT_TRUE(r) << what;
        EXPECT_EQ(code, 0) << what;
      }
      if (r && d.header) {
        EXPECT_EQ(host.className(r.get()), "RawBitmapDescription") << what;
      } else if (r) {
        expectOpened(host, r, what);
      }
    }
  std::vector<Text> strings = stringSources(host, good);
  for (const auto& c : codec.crafted) strings.push_back({c.first, host.string(c.second, 0)});
  for (const OpenDecl& d : codec.stringOpens)
    for (Text& t : strings) {
      const std::string what = d.declaration + " with " + t.name;
      Obj r = host.call<Obj>(imp.get(), d.declaration, t.s.get());
      const RBInteger code = errorAfter(host, imp.get(), codec.importerErrors, codec.messages, what);
      if (t.name == "nil string" || t.name == "empty string") {
        EXPECT_FALSE(r) << what;
        EXPECT_LT(code, 0) << what;
      }
      if (t.name == "good") {
        EXPECT_TRUE(r) << what;
        EXPECT_EQ(code, 0) << what;
      }
      if (r && d.header) {
        EXPECT_EQ(host.className(r.get()), "RawBitmapDescription") << what;
      } else if (r) {
        expectOpened(host, r, what);
      }
    }
}

// Every image with every target and into a string. Refused saves leave an
// existing file as it was; accepted ones read back at the image's size.
inline void sweepExporter(Host& host, const CodecUnderTest& codec) {
  Obj exp = host.newObject(codec.exporter);
  if (codec.configure) codec.configure(host, exp.get());
  Obj imp = host.newObject(codec.importer);
  const std::string goodPath = scratchPath("save-target.img");
  std::vector<Bitmap> images = imageArguments(host);
  std::vector<Target> targets = saveTargets(host, goodPath);
  for (Bitmap& image : images) {
    REALobject im = image.bm.get();
    const bool accept = isBitmapObject(host, im) && codec.saveable(host, im);
    const RBInteger w = isBitmapObject(host, im) ? host.get<RBInteger>(im, "Width") : 0;
    const RBInteger h = isBitmapObject(host, im) ? host.get<RBInteger>(im, "Height") : 0;
    {
      const std::string what = "SaveToString(" + image.name + ")";
      Str s = host.call<Str>(exp.get(), kSaveToString, im);
      const RBInteger code = errorAfter(host, exp.get(), codec.exporterErrors, codec.messages, what);
      EXPECT_EQ(code == 0, accept) << what << ": error " << code;
      EXPECT_EQ(!s.isNil(), accept) << what;
      if (accept && !s.isNil()) {
        Obj back = host.call<Obj>(imp.get(), kOpenFromString, s.get());
        if (!back) {
          ADD_FAILURE() << what << ": the string does not open";
        } else {
          EXPECT_EQ(host.get<RBInteger>(back.get(), "Width"), w) << what;
          EXPECT_EQ(host.get<RBInteger>(back.get(), "Height"), h) << what;
        }
      }
    }
    for (Target& t : targets) {
      const std::string what = "SaveToFile(" + image.name + ", " + t.name + ")";
      writeFile(goodPath, kOldContent);
      host.call(exp.get(), kSaveToFile, im, t.item.get());
      const RBInteger code = errorAfter(host, exp.get(), codec.exporterErrors, codec.messages, what);
      const bool saved = accept && t.writable;
      EXPECT_EQ(code == 0, saved) << what << ": error " << code;
      if (!saved) {
        EXPECT_EQ(readFile(goodPath), kOldContent) << what << ": the existing file changed";
      } else {
        Obj back = host.call<Obj>(imp.get(), kOpenFromFile, t.item.get());
        if (!back) {
          ADD_FAILURE() << what << ": the file does not open";
          continue;
        }
        EXPECT_EQ(host.get<RBInteger>(back.get(), "Width"), w) << what;
        EXPECT_EQ(host.get<RBInteger>(back.get(), "Height"), h) << what;
      }
    }
  }
}

}  // namespace audit

#endif
