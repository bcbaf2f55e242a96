// What the client caches hold, for tests of their per-module life.
#ifndef RB_CLIENT_INTERNAL_H
#define RB_CLIENT_INTERNAL_H

#include "rb_client.h"

struct RBClientCaches {
  REALclassRef rawBitmapRef;
  REALclassRef rawBitmapDescriptionRef;
  void* rawBitmapConstructor;
  void* rawBitmapConstructor2;
};

RBClientCaches RBClientCacheState() noexcept;

#endif
