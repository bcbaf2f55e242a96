// A test-only stand-in for the polygon plug-in whose "PolygonF" objects
// serve as mask providers. It keeps what masks rely on: the record holds at
// byte 32 the address of a structure that holds, at byte 384, the point
// test called with (object, x, y). Host code builds the polygon with
// AddPoint; the fill rule is even-odd. Two methods break the provider on
// purpose (no point test, no structure) for the fallback paths.
#include <stdlib.h>
#include <string.h>

#include "rb_plugin.h"

namespace {

uint8_t Contains(REALobject self, float x, float y) noexcept;

struct ProviderFunctions {
  unsigned char reserved[384];
  uint8_t (*contains)(REALobject, float, float);
};
static_assert(offsetof(ProviderFunctions, contains) == 384, "point test position");

const ProviderFunctions kFunctions = {{}, &Contains};
const ProviderFunctions kNoTest = {{}, nullptr};

struct PolygonRecord {
  unsigned char reserved[32];
  const ProviderFunctions* functions;
  float* points;  // x, y pairs (C heap)
  int32_t count;
  int32_t capacity;
  int32_t tests;  // point tests answered, so host code sees the calls
};
static_assert(offsetof(PolygonRecord, functions) == 32, "structure position");

extern REALclassDefinition gPolygonClass;

PolygonRecord* Data(REALobject obj) noexcept {
  return obj ? static_cast<PolygonRecord*>(REALGetClassData(obj, &gPolygonClass)) : nullptr;
}

uint8_t Contains(REALobject self, float x, float y) noexcept {
  PolygonRecord* p = Data(self);
  if (!p) return 0;
  ++p->tests;
  bool inside = false;
  for (int32_t i = 0, j = p->count - 1; i < p->count; j = i++) {
    const float xi = p->points[2 * i], yi = p->points[2 * i + 1];
    const float xj = p->points[2 * j], yj = p->points[2 * j + 1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside ? 1 : 0;
}

void Initialize(REALobject self) noexcept {
  if (PolygonRecord* p = Data(self)) p->functions = &kFunctions;
}

void Finalize(REALobject self) noexcept {
  if (PolygonRecord* p = Data(self)) {
    free(p->points);
    p->points = nullptr;
    p->count = p->capacity = 0;
  }
}

void AddPoint(REALobject self, float x, float y) noexcept {
  PolygonRecord* p = Data(self);
  if (!p) return;
  if (p->count == p->capacity) {
    const int32_t capacity = p->capacity ? p->capacity * 2 : 8;
    void* grown = realloc(p->points, sizeof(float) * 2 * static_cast<size_t>(capacity));
    if (!grown) return;
    p->points = static_cast<float*>(grown);
    p->capacity = capacity;
  }
  p->points[2 * p->count] = x;
  p->points[2 * p->count + 1] = y;
  ++p->count;
}

void RemovePointTest(REALobject self) noexcept {
  if (PolygonRecord* p = Data(self)) p->functions = &kNoTest;
}

void RemoveFunctions(REALobject self) noexcept {
  if (PolygonRecord* p = Data(self)) p->functions = nullptr;
}

RBInteger TestCount(REALobject self) noexcept {
  PolygonRecord* p = Data(self);
  return p ? p->tests : 0;
}

REALmethodDefinition gMethods[] = {
    {reinterpret_cast<REALproc>(&AddPoint), nullptr, "AddPoint(x as Single, y as Single)", 0, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&RemovePointTest), nullptr, "RemovePointTest()", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&RemoveFunctions), nullptr, "RemoveFunctions()", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&TestCount), nullptr, "TestCount() as Integer", 0, 0, nullptr},
};

REALclassDefinition gPolygonClass = [] {
  REALclassDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = "PolygonF";
  def.dataSize = sizeof(PolygonRecord);
  def.constructor = &Initialize;
  def.destructor = &Finalize;
  def.methods = gMethods;
  def.methodCount = sizeof gMethods / sizeof gMethods[0];
  return def;
}();

}  // namespace

void PluginEntry() noexcept { REALRegisterClass(&gPolygonClass); }
