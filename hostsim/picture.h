// Pictures of the stand-in host, for host code (tests, tools). Pictures are
// made as host code makes them (host.construct("Picture", "Constructor(width
// as Integer, height as Integer)", w, h) gives one with an alpha channel;
// the three-argument constructor one without, of the given depth). These
// helpers look at and set what host code could see through Graphics and
// RGBSurface, and reach the native bytes the converters work on.
//
// Native kinds: a desktop host (HostOptions::pictureKind) makes 5 (packed
// DIB in movable global memory), 7 (DIB section), 11 (GDI+ bitmap) or 14
// (plain 32-bit pixels, premultiplied when the picture has an alpha
// channel); a console host (HostOptions::console) makes 10 (an image object
// whose row table address sits at byte 7256; transparency in 7 bits).
// Pixels are 4 bytes (blue, green, red, then alpha / transparency / unused),
// except desktop pictures of kinds 5 and 7 made 16 bits deep or less, which
// hold 16-bit 5-5-5 pixels. Pictures 24 or 32 bits deep keep 4 bytes per
// pixel and report 32 bits.
//
// New pictures with an alpha channel are fully transparent; those without
// are opaque white (byte 3 255 on the desktop, transparency 0 on the console).
#ifndef HOSTSIM_PICTURE_H
#define HOSTSIM_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim.h"

namespace hostsim {

// Kind of the pictures newForeignPicture makes: one no converter knows.
constexpr uint32_t kForeignPictureKind = 3;

struct PictureInfo {
  bool valid = false;        // a Picture whose constructor made its pixels
  uint32_t kind = 0;
  int32_t width = 0, height = 0;
  int32_t depth = 0;         // Depth as constructed
  int32_t nativeBits = 0;    // bits per native pixel: 32 or 16
  bool hasAlphaChannel = false;
  bool hasMask = false;
  int descriptionLocks = 0;  // lockPictureDescription not yet matched by unlock
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

PictureInfo pictureInfo(Host& host, REALobject picture);

// Native pixel bytes as stored, rows top-down, width x bytes-per-pixel each.
std::vector<uint8_t> pictureBytes(Host& host, REALobject picture);
void setPictureBytes(Host& host, REALobject picture, const std::vector<uint8_t>& bytes);

// Colour of a pixel with straight alpha (255 in pictures without alpha
// channel; the mask is not applied), and setting it as drawing would.
Rgba pictureColour(Host& host, REALobject picture, int32_t x, int32_t y);
void setPictureColour(Host& host, REALobject picture, int32_t x, int32_t y, Rgba colour);

// A picture of kinds no converter knows (straight 32-bit pixels).
Obj newForeignPicture(Host& host, int32_t width, int32_t height, bool alphaChannel);

// "ImageCount" as host code reads it (1 for every new picture).
void setPictureImageCount(Host& host, REALobject picture, RBInteger count);

// From now on this host's Picture class has no such property: reads and
// writes of it by name fail (e.g. a host without "ImageCount").
void removePictureProperty(Host& host, const std::string& name);

}  // namespace hostsim

#endif
