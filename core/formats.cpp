// The pixel format table, the thirteen format handlers and the row blits.
//
// Every entry addresses channels through the offsets stored in the record,
// so one table serves every channel order of a family. The entries check
// nothing: callers compute addresses and clip rectangles. Fills and blits
// work a row at a time; the per-row kernel is chosen once per call.
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "channel_rules.h"
#include "fill.h"
#include "format_layouts.h"
#include "ops.h"
#include "rows.h"
#include "rawbitmap_internal.h"

namespace {

using rbfmt::Depth;
using rbfmt::HasAlpha;
using rbfmt::IsCMYK;
using rbfmt::IsGray;
using rbfmt::Layout;

// ---- channel access --------------------------------------------------------

inline uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) noexcept { std::memcpy(p, &v, 2); }
inline float LoadF(const uint8_t* p) noexcept {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF(uint8_t* p, float v) noexcept { std::memcpy(p, &v, 4); }

inline uint8_t Red(RBColor c) noexcept { return static_cast<uint8_t>(c >> 16); }
inline uint8_t Green(RBColor c) noexcept { return static_cast<uint8_t>(c >> 8); }
inline uint8_t Blue(RBColor c) noexcept { return static_cast<uint8_t>(c); }
inline uint8_t Top(RBColor c) noexcept { return static_cast<uint8_t>(c >> 24); }
// Stored opacity of a Color's transparency byte.
inline uint8_t Opacity(RBColor c) noexcept { return static_cast<uint8_t>(255 - (c >> 24)); }
inline uint16_t Wide(uint8_t v) noexcept { return static_cast<uint16_t>(v * 257); }
// 16 -> 8 bits; the same integers as trunc(v / 257.0f).
inline uint8_t Narrow(uint16_t v) noexcept { return rbk::Narrow16(v); }

inline RBColor Pack(uint8_t t, uint8_t r, uint8_t g, uint8_t b) noexcept {
  return (static_cast<RBColor>(t) << 24) | (static_cast<RBColor>(r) << 16) |
         (static_cast<RBColor>(g) << 8) | b;
}

// Float channel onto a byte, as the float blit.
using rbk::FloatToByte;

inline float ByteToFloat(uint8_t v) noexcept { return static_cast<float>(v) / 255.0f; }

// A component write: value x scale in single precision, truncated toward
// zero, low bits kept. Products too large for int64 have all low 16 bits
// zero (their unit in the last place exceeds 2^16); NaN stores 0.
inline uint32_t ScaleComponent(float v, float scale) noexcept {
  float p = v * scale;
  if (!(std::fabs(p) < 1099511627776.0f)) return 0;  // 2^40; also NaN and infinities
  return static_cast<uint32_t>(static_cast<int64_t>(p));
}

// ---- rectangle fills ---------------------------------------------------------
// A fill writes one pixel pattern over the rectangle. `mask` marks the bytes
// the pattern sets; the others (the X byte of padded layouts, an untouched
// alpha) keep their values.

constexpr int kMaxPixelBytes = 16;

struct Pattern {
  uint8_t bytes[kMaxPixelBytes];
  uint8_t mask[kMaxPixelBytes];
  int pixelBytes;
};

inline void Set8(Pattern& p, uint8_t off, uint8_t v) noexcept {
  if (off + 1 > p.pixelBytes) return;
  p.bytes[off] = v;
  p.mask[off] = 0xFF;
}
inline void Set16(Pattern& p, uint8_t off, uint16_t v) noexcept {
  if (off + 2 > p.pixelBytes) return;
  Store16(p.bytes + off, v);
  p.mask[off] = p.mask[off + 1] = 0xFF;
}
inline void SetF(Pattern& p, uint8_t off, float v) noexcept {
  if (off + 4 > p.pixelBytes) return;
  StoreF(p.bytes + off, v);
  std::memset(p.mask + off, 0xFF, 4);
}

// Pattern for a record: false when pixelBytes is outside what any format has.
inline bool Begin(Pattern& p, const RawBitmapRecord* bm) noexcept {
  if (bm->pixelBytes < 1 || bm->pixelBytes > kMaxPixelBytes) return false;
  p.pixelBytes = static_cast<int>(bm->pixelBytes);
  std::memset(p.bytes, 0, sizeof p.bytes);
  std::memset(p.mask, 0, sizeof p.mask);
  return true;
}

// Fills the inclusive rectangle with the pattern: the pattern is spread over
// a run of 32 pixels once, and each row stored from it a vector at a time.
// Rows that follow one another without a gap (the rectangle spans whole
// rows) are one run.
void FillPattern(RawBitmapRecord* bm, const RBRect* r, const Pattern& p) noexcept {
  if (r->right < r->left || r->bottom < r->top) return;
  const RBInteger n = r->right - r->left + 1;
  RBInteger rows = r->bottom - r->top + 1;
  rbk::FillPlan plan;
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(n) * static_cast<size_t>(p.pixelBytes);
  if (!rbk::PrepareFill(p.bytes, p.mask, p.pixelBytes, total, &plan)) return;
  uint8_t* row = bm->pixels + r->top * bm->rowBytes + r->left * bm->pixelBytes;
  size_t count = static_cast<size_t>(n);
  if (bm->rowBytes == n * static_cast<RBInteger>(p.pixelBytes)) {
    count *= static_cast<size_t>(rows);
    rows = 1;
  }
  for (RBInteger y = 0; y < rows; ++y, row += bm->rowBytes) rbk::FillRow(plan, row, count);
}

// ---- entries shared by many families -----------------------------------------

void NoSetAlpha(RawBitmapRecord*, uint8_t*, uint8_t) noexcept {}
uint8_t NoGetAlpha(RawBitmapRecord*, const uint8_t*) noexcept { return 0; }
void NoFillAlpha(RawBitmapRecord*, const RBRect*, uint8_t) noexcept {}
void NoUnpremultiply(RawBitmapRecord*) noexcept {}

void SetAlpha8(RawBitmapRecord* bm, uint8_t* p, uint8_t v) noexcept { p[bm->alphaOffset] = v; }
uint8_t GetAlpha8(RawBitmapRecord* bm, const uint8_t* p) noexcept { return p[bm->alphaOffset]; }
void FillAlpha8(RawBitmapRecord* bm, const RBRect* r, uint8_t v) noexcept {
  Pattern p;
  if (!Begin(p, bm)) return;
  Set8(p, bm->alphaOffset, v);
  FillPattern(bm, r, p);
}

void SetAlpha16(RawBitmapRecord* bm, uint8_t* p, uint8_t v) noexcept { Store16(p + bm->alphaOffset, Wide(v)); }
uint8_t GetAlpha16(RawBitmapRecord* bm, const uint8_t* p) noexcept { return Narrow(Load16(p + bm->alphaOffset)); }
void FillAlpha16(RawBitmapRecord* bm, const RBRect* r, uint8_t v) noexcept {
  Pattern p;
  if (!Begin(p, bm)) return;
  Set16(p, bm->alphaOffset, Wide(v));
  FillPattern(bm, r, p);
}

// ---- colour entries, one template over depth and channel list ---------------
// setPixel, getPixel and fillRect of every family come from its depth (how a
// byte of the Color is stored and read back) and its channel list. Gray
// stores the Color's red byte; CMYK takes the Color as 0xKKCCMMYY and leaves
// its alpha alone; alpha stores opacity 255 - (col >> 24).

template <Depth D>
struct Channel;
template <>
struct Channel<Depth::k8> {
  static void Put(uint8_t* p, uint8_t v) noexcept { *p = v; }
  static uint8_t Take(const uint8_t* p) noexcept { return *p; }
  static void Fill(Pattern& pat, uint8_t off, uint8_t v) noexcept { Set8(pat, off, v); }
};
template <>
struct Channel<Depth::k16> {  // x 257 on writes, trunc(v / 257) on reads
  static void Put(uint8_t* p, uint8_t v) noexcept { Store16(p, Wide(v)); }
  static uint8_t Take(const uint8_t* p) noexcept { return Narrow(Load16(p)); }
  static void Fill(Pattern& pat, uint8_t off, uint8_t v) noexcept { Set16(pat, off, Wide(v)); }
};
template <>
struct Channel<Depth::kFloat> {  // v / 255 on writes, read as the float blit
  static void Put(uint8_t* p, uint8_t v) noexcept { StoreF(p, ByteToFloat(v)); }
  static uint8_t Take(const uint8_t* p) noexcept { return FloatToByte(LoadF(p)); }
  static void Fill(Pattern& pat, uint8_t off, uint8_t v) noexcept { SetF(pat, off, ByteToFloat(v)); }
};

// Calls put(offset, value) for every channel a colour write sets.
template <Layout L, class Put>
inline void ForColour(const RawBitmapRecord* bm, RBColor c, Put&& put) noexcept {
  put(bm->redOffset, Red(c));
  if constexpr (!IsGray(L)) {
    put(bm->greenOffset, Green(c));
    put(bm->blueOffset, Blue(c));
  }
  if constexpr (IsCMYK(L)) put(bm->keyOffset, Top(c));
  else if constexpr (HasAlpha(L)) put(bm->alphaOffset, Opacity(c));
}

template <Depth D, Layout L>
void ColourSet(RawBitmapRecord* bm, uint8_t* p, RBColor c) noexcept {
  ForColour<L>(bm, c, [p](uint8_t off, uint8_t v) { Channel<D>::Put(p + off, v); });
}

template <Depth D, Layout L>
RBColor ColourGet(RawBitmapRecord* bm, const uint8_t* p) noexcept {
  using C = Channel<D>;
  const uint8_t r = C::Take(p + bm->redOffset);
  uint8_t top = 0;
  if constexpr (IsCMYK(L)) top = C::Take(p + bm->keyOffset);
  else if constexpr (HasAlpha(L)) top = static_cast<uint8_t>(255 - C::Take(p + bm->alphaOffset));
  if constexpr (IsGray(L)) return (static_cast<RBColor>(top) << 24) | static_cast<RBColor>(r) * 0x010101u;
  else return Pack(top, r, C::Take(p + bm->greenOffset), C::Take(p + bm->blueOffset));
}

template <Depth D, Layout L>
void ColourFill(RawBitmapRecord* bm, const RBRect* r, RBColor c) noexcept {
  Pattern p;
  if (!Begin(p, bm)) return;
  ForColour<L>(bm, c, [&p](uint8_t off, uint8_t v) { Channel<D>::Fill(p, off, v); });
  FillPattern(bm, r, p);
}

// ---- components --------------------------------------------------------------
// Values go to and come from componentOffsets in colour-space order; `Count`
// is how many the family has, `AlphaLast` whether the last one is alpha.
// Outputs the family lacks are left untouched, inputs it lacks ignored.

template <Depth D>
inline float ReadComponent(const uint8_t* p) noexcept {
  if constexpr (D == Depth::k8) return static_cast<float>(*p) / 255.0f;
  else if constexpr (D == Depth::k16) return static_cast<float>(Load16(p)) / 65535.0f;
  else return LoadF(p);
}

template <Depth D>
inline void WriteComponent(uint8_t* p, float v) noexcept {
  if constexpr (D == Depth::k8) *p = static_cast<uint8_t>(ScaleComponent(v, 255.0f));
  else if constexpr (D == Depth::k16) Store16(p, static_cast<uint16_t>(ScaleComponent(v, 65535.0f)));
  else StoreF(p, v);
}

template <Depth D, Layout L>
void GetComponents(RawBitmapRecord* bm, const uint8_t* p, float* r, float* g, float* b, float* k,
                   float* a) noexcept {
  const uint8_t* o = bm->componentOffsets;
  *r = ReadComponent<D>(p + o[0]);
  if constexpr (L == Layout::kGrayA) *a = ReadComponent<D>(p + o[1]);
  if constexpr (L != Layout::kGray && L != Layout::kGrayA) {
    *g = ReadComponent<D>(p + o[1]);
    *b = ReadComponent<D>(p + o[2]);
  }
  if constexpr (L == Layout::kRGBA) *a = ReadComponent<D>(p + o[3]);
  if constexpr (L == Layout::kCMYK || L == Layout::kCMYKA) *k = ReadComponent<D>(p + o[3]);
  if constexpr (L == Layout::kCMYKA) *a = ReadComponent<D>(p + o[4]);
}

template <Depth D, Layout L>
void SetComponents(RawBitmapRecord* bm, uint8_t* p, float r, float g, float b, float k,
                   float a) noexcept {
  const uint8_t* o = bm->componentOffsets;
  WriteComponent<D>(p + o[0], r);
  if constexpr (L == Layout::kGrayA) WriteComponent<D>(p + o[1], a);
  if constexpr (L != Layout::kGray && L != Layout::kGrayA) {
    WriteComponent<D>(p + o[1], g);
    WriteComponent<D>(p + o[2], b);
  }
  if constexpr (L == Layout::kRGBA) WriteComponent<D>(p + o[3], a);
  if constexpr (L == Layout::kCMYK || L == Layout::kCMYKA) WriteComponent<D>(p + o[3], k);
  if constexpr (L == Layout::kCMYKA) WriteComponent<D>(p + o[4], a);
}

// ---- row blits -----------------------------------------------------------------
// Destination: 8-bit RGB with colour at componentOffsets 0..2; the copy
// variants with alpha write 255 at componentOffsets[3], the blend variants
// combine alpha at alphaOffset. Source channels come from componentOffsets,
// source alpha from alphaOffset. Each call is one row job of the row-kernel
// unit (vector form where the processor and the layouts allow).

template <rbk::Depth D, rbk::RowOp Op, bool Gray, bool SourceAlpha, bool Alpha>
void BlitRow(const RawBitmapRecord* dst, uint8_t* drow, const RawBitmapRecord* src, const uint8_t* srow,
             int32_t count) noexcept {
  if (count <= 0) return;
  const uint8_t* so = src->componentOffsets;
  const uint8_t* dof = dst->componentOffsets;
  rbk::RowJob job;
  job.depth = D;
  job.op = Op;
  job.src = {static_cast<int>(src->pixelBytes), so[0], Gray ? so[0] : so[1], Gray ? so[0] : so[2],
             SourceAlpha ? static_cast<int>(src->alphaOffset) : -1};
  constexpr bool kCopy = Op == rbk::RowOp::kCopy;
  job.dst = {static_cast<int>(dst->pixelBytes), dof[0], dof[1], dof[2],
             Alpha ? static_cast<int>(kCopy ? dof[3] : dst->alphaOffset) : -1};
  job.writeAlpha = Alpha;
  rbk::RunRow(job, srow, drow, static_cast<size_t>(count));
}

template <bool A>
constexpr RBBlitRowFn kBlitGray8 = &BlitRow<rbk::Depth::k8, rbk::RowOp::kCopy, true, false, A>;
template <bool A>
constexpr RBBlitRowFn kBlitRGB8 = &BlitRow<rbk::Depth::k8, rbk::RowOp::kCopy, false, false, A>;
template <bool A>
constexpr RBBlitRowFn kBlitGrayA8 = &BlitRow<rbk::Depth::k8, rbk::RowOp::kBlend, true, true, A>;
template <bool A>
constexpr RBBlitRowFn kBlitRGBA8 = &BlitRow<rbk::Depth::k8, rbk::RowOp::kBlend, false, true, A>;
template <bool A>
constexpr RBBlitRowFn kBlitGray16 = &BlitRow<rbk::Depth::k16, rbk::RowOp::kCopy, true, false, A>;
template <bool A>
constexpr RBBlitRowFn kBlitRGB16 = &BlitRow<rbk::Depth::k16, rbk::RowOp::kCopy, false, false, A>;
template <bool A>
constexpr RBBlitRowFn kBlitGrayA16 = &BlitRow<rbk::Depth::k16, rbk::RowOp::kBlend, true, true, A>;
template <bool A>
constexpr RBBlitRowFn kBlitRGBA16 = &BlitRow<rbk::Depth::k16, rbk::RowOp::kBlendWide, false, true, A>;
template <bool A>
constexpr RBBlitRowFn kBlitFloat = &BlitRow<rbk::Depth::kFloat, rbk::RowOp::kCopy, false, false, A>;

// ---- the thirteen handlers, generated from depth and channel list -------------

// Alpha entries: 8-bit or 16-bit where the family has alpha. The 16-bit CMYK
// families unpremultiply whatever their alpha flag says; the kernel itself
// does nothing without alpha.
template <Depth D, Layout L>
constexpr RBFormatHandler MakeHandler() {
  // Colour writes of CMYKA leave alpha alone: the CMYK entries serve both.
  constexpr Layout C = L == Layout::kCMYKA ? Layout::kCMYK : L;
  constexpr bool a8 = HasAlpha(L) && D == Depth::k8, a16 = HasAlpha(L) && D == Depth::k16;
  return RBFormatHandler{
      &ColourSet<D, C>,
      &ColourGet<D, C>,
      &ColourFill<D, C>,
      &RBSetICCProfile,
      a8 ? &SetAlpha8 : a16 ? &SetAlpha16 : &NoSetAlpha,
      a8 ? &GetAlpha8 : a16 ? &GetAlpha16 : &NoGetAlpha,
      a8 ? &FillAlpha8 : a16 ? &FillAlpha16 : &NoFillAlpha,
      a8 ? &RBUnpremultiply8 : (a16 || (D == Depth::k16 && IsCMYK(L))) ? &RBUnpremultiply16 : &NoUnpremultiply,
      &GetComponents<D, L>,
      &SetComponents<D, L>,
  };
}

template <Depth D, Layout L>
inline constexpr RBFormatHandler kHandler = MakeHandler<D, L>();

// Row blits by family; the CMYK families have none.
template <Depth D, Layout L, bool Alpha>
constexpr RBBlitRowFn BlitOf() {
  if constexpr (IsCMYK(L)) return nullptr;
  else if constexpr (D == Depth::kFloat) return kBlitFloat<Alpha>;
  else if constexpr (D == Depth::k8 && L == Layout::kGray) return kBlitGray8<Alpha>;
  else if constexpr (D == Depth::k8 && L == Layout::kGrayA) return kBlitGrayA8<Alpha>;
  else if constexpr (D == Depth::k8 && L == Layout::kRGB) return kBlitRGB8<Alpha>;
  else if constexpr (D == Depth::k8 && L == Layout::kRGBA) return kBlitRGBA8<Alpha>;
  else if constexpr (L == Layout::kGray) return kBlitGray16<Alpha>;
  else if constexpr (L == Layout::kGrayA) return kBlitGrayA16<Alpha>;
  else if constexpr (L == Layout::kRGB) return kBlitRGB16<Alpha>;
  else return kBlitRGBA16<Alpha>;
}

// ---- the format table, from the layout rows ----------------------------------------

template <size_t I>
constexpr RBFormatInfo MakeInfo() {
  constexpr const rbfmt::Row& r = rbfmt::kRows[I];
  RBFormatInfo f{};
  f.format = r.format;
  f.name = r.name;
  f.channels = Channels(r.layout);
  f.pixelBytes = r.pixelBytes;
  f.depth = Bits(r.depth);
  f.colorSpace = Space(r.layout);
  f.hasAlpha = HasAlpha(r.layout) ? 1 : 0;
  f.redOffset = rbfmt::RedOffset(r);
  f.greenOffset = rbfmt::GreenOffset(r);
  f.blueOffset = rbfmt::BlueOffset(r);
  f.alphaOffset = rbfmt::AlphaOffset(r);
  f.keyOffset = rbfmt::KeyOffset(r);
  for (int i = 0; i < 8; ++i) f.componentOffsets[i] = r.offsets[i];
  f.isFloat = r.depth == Depth::kFloat ? 1 : 0;
  f.handler = &kHandler<r.depth, r.layout>;
  f.blitRowToRGB = BlitOf<r.depth, r.layout, false>();
  f.blitRowToRGBA = BlitOf<r.depth, r.layout, true>();
  return f;
}

template <size_t... I>
constexpr std::array<RBFormatInfo, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {{MakeInfo<I>()...}};
}

constexpr std::array<RBFormatInfo, rbfmt::kRowCount> kFormats = MakeTable(std::make_index_sequence<rbfmt::kRowCount>{});

constexpr int kFormatCount = static_cast<int>(kFormats.size());
static_assert(kFormatCount == 22, "22 pixel formats");

}  // namespace

const RBFormatInfo* RBFindFormat(RBInteger format) noexcept {
  if (format < 0 || format > kFormat_RGBf) return nullptr;
  for (const RBFormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

const RBFormatInfo* RBFormatTable(int* count) noexcept {
  if (count) *count = kFormatCount;
  return kFormats.data();
}
