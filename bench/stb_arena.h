// stb_image allocates its result with STBI_MALLOC: served here from a
// pre-touched arena while gArenaOn is set, so its decodes into reused memory
// compare with ours, and otherwise from fresh memory (fresh_memory.h) as our
// fresh targets are. Include before the stb_image implementation.
//
// StbBytes (stb_bytes.h) is the buffer stb_image_write's output goes to.
#ifndef BENCH_STB_ARENA_H
#define BENCH_STB_ARENA_H

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "fresh_memory.h"
#include "stb_bytes.h"

namespace {
bool gArenaOn = false;
std::vector<uint8_t> gArena;
void* BenchMalloc(size_t n) {
  if (gArenaOn && n <= gArena.size()) return gArena.data();
  return FreshMalloc(n);
}
void BenchFree(void* p) {
  if (p && (gArena.empty() || p != gArena.data())) FreshFree(p);
}
[[maybe_unused]] void* BenchRealloc(void* p, size_t n) {
  if (p && !gArena.empty() && p == gArena.data()) abort();   // the readers benchmarked never grow a result
  return FreshRealloc(p, n);
}

}  // namespace
#define STBI_MALLOC(sz) BenchMalloc(sz)
#define STBI_REALLOC(p, newsz) BenchRealloc(p, newsz)
#define STBI_FREE(p) BenchFree(p)

#endif
