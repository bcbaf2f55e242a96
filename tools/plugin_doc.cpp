// plugin_doc: writes the help page of one module, the page the host shows
// from its Help menu for an installed plug-in package.
//
//   plugin_doc [--plugins DIR] MODULE > index.html
//
// The page goes to standard output, so no path has to cross into a Windows
// build run under Wine.
// The module is loaded on the stand-in host (after bitmapcore and
// streamiface, whose classes and interfaces the others name) and the page
// lists what it registered, in registration order and with the declarations
// exactly as registered. Only the one-line descriptions below are written by
// hand; a registered name without one is an error, so the table cannot fall
// behind the modules.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "hostsim.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef RB_VERSION_STRING
// The build may define this, but it must be a string literal: run() joins it to another literal
// when it makes the title.
#define RB_VERSION_STRING "0"
#endif

namespace {

using hostsim::Host;
using hostsim::Registration;

// The keys are also the list of modules the tool accepts: run() refuses a name that is not here
// before it loads anything. The texts are plain text, escaped when the page is put together, so
// they must not contain HTML entities.
const std::map<std::string, std::string> kModuleSummaries = {
    {"bitmapcore",
     "The RawBitmap image class with its pixel layouts, the mask and colour classes, and the reader and writer "
     "interfaces the codecs implement. Every other image module needs it installed."},
    {"streamiface",
     "Stream, progress and processor interfaces. Your own classes implement them and are handed to the codecs "
     "(RawTgaImporter and RawTgaExporter read and write streams and report progress through them)."},
    {"bmpcodec", "Reads and writes Windows BMP images. Needs bitmapcore."},
    {"tgacodec",
     "Reads and writes TGA images, plain or run-length encoded, from and to files, strings and streams, with "
     "progress reports and cancelling. Needs bitmapcore and streamiface."},
    {"hdrcodec", "Reads and writes Radiance HDR (RGBE) images. Needs bitmapcore."},
    {"pictureconverter", "Converts between RawBitmap and the Picture of desktop programs. Needs bitmapcore."},
    {"consoleconverter", "Converts between RawBitmap and the Picture of console programs. Needs bitmapcore."},
    {"geometrytypes", "Small value classes: a point, a rectangle and a byte range."},
};

// Keyed by the name the host reports, so a class inside a module is written with its module, as in
// "VantorelColors.RGBColor". A missing entry stops the tool, but an entry whose class no longer
// exists goes unnoticed and has to be removed by hand.
const std::map<std::string, std::string> kDescriptions = {
    // bitmapcore
    {"RawBitmapDescription",
     "The size and layout of an image as a reader finds them in a file's header (ReadHeader), without decoding "
     "the pixels."},
    {"RawBitmap",
     "An image held as a raw pixel buffer in one of 22 layouts (gray, RGB or CMYK; 8-bit, 16-bit or float "
     "channels; with or without alpha, in any channel order), with pixel access, rectangle fills, lines, "
     "compositing, conversion between layouts, cloning, un-premultiplying and an attached ICC colour profile. "
     "A bitmap whose construction failed has IsValid False."},
    {"RawBitmapMask",
     "A coverage mask made from a rectangle, a channel of a bitmap, a polygon object or a linear fade."},
    {"VantorelColors", "Colour values with 8-bit and 16-bit views of each component."},
    {"VantorelColors.GenericColor", "The common superclass of the colour classes."},
    {"VantorelColors.RGBColor",
     "An RGB colour with alpha; converts to and from Color and to CMYKColor."},
    {"VantorelColors.CMYKColor", "A CMYK colour with alpha; converts to RGBColor."},
    {"IRawBitmapReader", "What every image reader offers: open a file or a string as a RawBitmap."},
    {"IRawBitmapReaderV2",
     "An image reader that also names its file types and reads a file's header alone."},
    {"IRawBitmapWriter", "What every image writer offers: save a RawBitmap to a file or a string."},
    {"IRawBitmapWriterV2", "An image writer that also names its file types."},
    // streamiface
    {"IStreamWriter", "A text stream that takes strings."},
    {"IStreamReader", "A text stream that gives strings."},
    {"IBinaryStreamReader",
     "A byte stream to read from. Read returns up to count bytes; fewer, or none, mean the stream has ended."},
    {"IBinaryStreamWriter", "A byte stream to write to, one string per block."},
    {"IBlockReader", "A source that is read block by block."},
    {"IBlockWriter", "A sink that is written block by block."},
    {"IProgressHandler", "Receives progress reports."},
    {"IProgressHandlerV2",
     "Receives progress reports of a long operation and may cancel it by setting cancel to True."},
    {"IRawBitmapProcessor", "Turns one bitmap into another."},
    {"IRawBitmapProcessorAsync", "Turns one bitmap into another and reports completion later."},
    // codecs
    {"RawBMPImporter",
     "Reads BMP files and strings: 1, 2, 4, 8, 16, 24 and 32 bits per pixel, run-length encoded and bit-field "
     "images, OS/2 and Windows headers, and an embedded ICC profile."},
    {"RawBMPExporter", "Writes a RawBitmap as a BMP file or string."},
    {"RawTgaImporter",
     "Reads TGA files, strings and streams (plain or run-length encoded) as RGB or RGBA bitmaps, reporting "
     "progress to ProgressHandler, which may cancel."},
    {"RawTgaExporter",
     "Writes a RawBitmap as a TGA file, string or stream, run-length encoded when RLECompressed is True, "
     "reporting progress to ProgressHandler, which may cancel."},
    {"RawHDRImporter",
     "Reads Radiance HDR (RGBE) files and strings as 8-bit, 16-bit or float RGB bitmaps; Gamma and "
     "DefaultImportFormat choose how."},
    {"RawHDRExporter", "Writes an RGB RawBitmap as a run-length encoded Radiance HDR file or string."},
    // converters
    {"RawBitmapConverter", "Converts between RawBitmap and Picture in desktop programs."},
    {"RawBitmapConverterConsole", "Converts between RawBitmap and Picture in console programs."},
    // geometry
    {"VantorelGeometry", "Integer geometry values."},
    {"VantorelGeometry.Point", "A point with integer coordinates."},
    {"VantorelGeometry.Rectangle", "A rectangle with integer corners: offsetting, insetting, containment and union."},
    {"UInt8Range", "A range of byte values from Minimum to Maximum."},
};

// Works one character at a time, so the ampersands it adds are not escaped again: "a<b" becomes
// "a&lt;b". Calling it twice on the same text would spoil it. Bytes outside ASCII pass through
// unchanged, which fits the UTF-8 charset the page declares.
std::string html(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

// Turns "VantorelColors.RGBColor" into "VantorelColors-RGBColor". The section ids and the links in
// the contents list both come from here, so they must go on sharing it or the links stop working.
std::string anchor(const std::string& name) {
  std::string r;
  for (char c : name) r += (c == '.') ? '-' : c;
  return r;
}

// The reference points into a constant table that lives as long as the program, so callers may
// keep it. The exception is thrown while the page is still being built in memory, so no part of a
// page is printed.
const std::string& description(const std::string& name) {
  auto it = kDescriptions.find(name);
  if (it == kDescriptions.end()) throw hostsim::Error("plugin_doc: no description for " + name);
  return it->second;
}

const char* kindName(Registration::Kind k) {
  switch (k) {
    case Registration::Kind::Class: return "Class";
    case Registration::Kind::Module: return "Module";
    default: return "Interface";
  }
}

// Appends to `out`, as the helpers below do, and adds nothing for an empty list, so no heading
// stands without items. Items are escaped here and must arrive as plain text.
void list(std::string& out, const char* heading, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += "<h4>" + std::string(heading) + "</h4>\n<ul>\n";
  for (const std::string& i : items) out += "<li><code>" + html(i) + "</code></li>\n";
  out += "</ul>\n";
}

void properties(std::string& out, const char* heading, const std::vector<Registration::Property>& props) {
  if (props.empty()) return;
  out += "<h4>" + std::string(heading) + "</h4>\n<ul>\n";
  for (const Registration::Property& p : props) {
    // A property named Width of type Integer shows as "Width As Integer". The whole text is
    // escaped at once, so special characters in the type are covered too.
    out += "<li><code>" + html(p.name + " As " + p.type) + "</code>";
    // Only a restriction is noted; a property that can be both read and written gets no remark.
    if (!p.writable) out += " (read-only)";
    else if (!p.readable) out += " (write-only)";
    out += "</li>\n";
  }
  out += "</ul>\n";
}

void methodList(std::string& out, const char* heading, const std::vector<Registration::Method>& ms) {
  if (ms.empty()) return;
  out += "<h4>" + std::string(heading) + "</h4>\n<ul>\n";
  for (const Registration::Method& m : ms) {
    // The declaration is printed as registered, apart from the escaping.
    out += "<li><code>" + html(m.declaration) + "</code>";
    // An assignable method is also called as obj.Name(...) = value.
    if (m.assignable) out += " (assignable)";
    out += "</li>\n";
  }
  out += "</ul>\n";
}

// Constructors are listed apart from the other methods.
void methods(std::string& out, const char* heading, const std::vector<Registration::Method>& ms) {
  std::vector<Registration::Method> ctors, others;
  // 12 is the length of "Constructor(". With the parenthesis in the comparison, a method whose
  // name merely begins with Constructor stays among the others. Both lists keep the registered
  // order.
  for (const Registration::Method& m : ms)
    (m.declaration.compare(0, 12, "Constructor(") == 0 ? ctors : others).push_back(m);
  methodList(out, "Constructors", ctors);
  methodList(out, heading, others);
}

void enumerations(std::string& out, const std::vector<Registration::Enumeration>& enums) {
  if (enums.empty()) return;
  out += "<h4>Enumerations</h4>\n";
  // Each enumeration gets its own name and list under the one shared heading. The entries are
  // printed whole, with whatever value text they carry.
  for (const Registration::Enumeration& e : enums) {
    out += "<p><code>" + html(e.name) + "</code></p>\n<ul>\n";
    for (const std::string& v : e.entries) out += "<li><code>" + html(v) + "</code></li>\n";
    out += "</ul>\n";
  }
}

// Appends the section of one registered name, then calls itself for the classes declared inside
// it, one heading level deeper. run() starts at level 2, so a class inside a module gets an h3.
// HTML has headings only down to h6, which leaves room for four levels of nesting.
void section(Host& host, std::string& out, const std::string& name, int level) {
  Registration r = host.describe(name);
  const std::string h = "h" + std::to_string(level);
  out += "<section id=\"" + anchor(r.name) + "\">\n<" + h + ">" + kindName(r.kind) + " <code>" + html(r.name) +
         "</code></" + h + ">\n";
  // Looked up by the name the host reports, not by the argument, so the table key, the anchor and
  // the heading agree.
  out += "<p>" + html(description(r.name)) + "</p>\n";
  if (!r.superName.empty()) out += "<p>Superclass: <code>" + html(r.superName) + "</code></p>\n";
  if (!r.interfaces.empty()) {
    std::string all;
    // The separator goes before all names but the first, giving "A, B". The names are escaped one
    // by one because the code tags around them must stay markup.
    for (const std::string& i : r.interfaces) all += (all.empty() ? "" : ", ") + ("<code>" + html(i) + "</code>");
    out += "<p>Implements: " + all + "</p>\n";
  }
  list(out, "Constants", r.constants);
  enumerations(out, r.enums);
  properties(out, "Properties", r.properties);
  properties(out, "Shared properties", r.sharedProperties);
  methods(out, "Methods", r.methods);
  // A module's shared methods are headed simply "Methods", while for classes and interfaces the
  // heading sets them apart from instance methods.
  methodList(out, r.kind == Registration::Kind::Module ? "Methods" : "Shared methods", r.sharedMethods);
  // Nested sections are added before the closing tag, so they lie inside the section of their
  // parent.
  for (const std::string& c : r.classes) section(host, out, c, level + 1);
  out += "</section>\n";
}

// Returns 0 when the page is written, 1 when writing fails and 2 for wrong usage. Other failures
// are thrown and become 1 in main().
int run(int argc, char** argv) {
  std::string dir;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The option is recognised only when a value follows it; as the last argument it is taken for
    // a module name. If it is given twice, the last folder counts.
    if (a == "--plugins" && i + 1 < argc) dir = argv[++i];
    else args.push_back(a);
  }
  if (args.size() != 1) {
    std::fputs("usage: plugin_doc [--plugins DIR] MODULE > index.html\n", stderr);
    return 2;
  }
  const std::string module = args[0];
  auto summary = kModuleSummaries.find(module);
  if (summary == kModuleSummaries.end()) throw hostsim::Error("plugin_doc: " + module + " is not one of the plug-ins");
  // Has to come before the first load, which looks for modules in this folder. Without the option
  // the host keeps its own default.
  if (!dir.empty()) Host::setModuleDir(dir);

  Host host;
  // Stops at the requested module, so it is not loaded here ahead of the count below: for
  // bitmapcore nothing is loaded first, for streamiface only bitmapcore, and for the rest both.
  for (const char* before : {"bitmapcore", "streamiface"}) {
    if (module == before) break;
    host.load(before);
  }
  // Taken between the two loads, this marks where the module's own names begin. If 11 names exist
  // before and 13 after, the page covers indexes 11 and 12. Counting earlier would bring the
  // classes of the prerequisites into the page.
  const size_t first = host.registrationOrder().size();
  host.load(module);
  const std::vector<std::string> order = host.registrationOrder();

  std::string body;
  std::string contents;
  for (size_t i = first; i < order.size(); ++i) {
    const Registration r = host.describe(order[i]);
    // The contents list links only to the top-level names; nested classes have anchors but no
    // entry here.
    contents += "<li><a href=\"#" + anchor(r.name) + "\">" + html(r.name) + "</a></li>\n";
    section(host, body, order[i], 2);
  }
  if (body.empty()) throw hostsim::Error("plugin_doc: " + module + " registered nothing");

  // The two adjacent literals are joined by the compiler, so with the default version the title
  // for bmpcodec is "bmpcodec 0".
  const std::string title = module + " " RB_VERSION_STRING;
  // The page is put together in full before the first byte is written, so an error up to this
  // point leaves standard output empty. `contents` and `body` are already HTML and go in as they
  // are, while the title and the summary are escaped here.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html(title) +
      "</title>\n<style>\nbody { font-family: sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; }\n"
      "code { font-family: monospace; }\nsection { border-top: 1px solid #ccc; margin-top: 1.5em; }\n"
      "li { margin: 0.2em 0; }\n</style>\n</head>\n<body>\n<h1>" +
      html(title) + "</h1>\n<p>" + html(summary->second) + "</p>\n<ul>\n" + contents + "</ul>\n" + body +
      "</body>\n</html>\n";

#if defined(_WIN32)
  // Text mode on Windows would turn the line feeds into carriage return and line feed pairs.
  _setmode(_fileno(stdout), _O_BINARY);   // the same bytes on every platform
#endif
  // The flush is checked as well, because fwrite may only have filled the buffer, and a full disk
  // can show up as late as the flush.
  if (std::fwrite(page.data(), 1, page.size(), stdout) != page.size() || std::fflush(stdout) != 0) {
    std::fputs("plugin_doc: cannot write the page\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Errors thrown by this tool already begin with "plugin_doc:", so the message is printed
    // without another prefix.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
