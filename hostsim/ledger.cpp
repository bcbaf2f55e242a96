// The ledger (what is still alive, and the misuse the host noticed) and
// fault injection (allocations of the host's and of the modules' buffers
// that fail on request).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace hostsim {

using namespace detail;

// Counts allocations so that a chosen one can be made to fail, and turns live objects, strings and
// recorded faults into a readable report. Host code arms a failure by position; the counting
// functions add one per request and answer true when that position is reached. Host allocations
// and module buffers have separate counters, so arming one does not shift the other. Building the
// report only reads the stores, so it can be taken at any point without changing a reference
// count.
bool Host::Impl::allocationFails() {
  ++allocations;
  // Testing for equality makes the failure happen once: with failAt 3, requests 1 and 2 pass, 3
  // fails and 4 passes again. Zero or less disables it.
  if (failAt > 0 && allocations == failAt) {
    ++failures;
    return true;
  }
  return false;
}

bool Host::Impl::bufferAllocationFails() {
  ++bufferAllocations;
  if (bufferFailAt > 0 && bufferAllocations == bufferFailAt) {
    ++bufferFailures;
    return true;
  }
  return false;
}

// ---- ledger and faults ----
namespace {
// Stops after 40 input bytes and writes quotes, backslashes and bytes outside printable ASCII as
// hex, so a line feed becomes \x0a and cannot split a report line.
std::string preview(std::string_view bytes) {
  std::string r;
  for (size_t i = 0; i < bytes.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      r += b;
    }
  }
  if (bytes.size() > 40) r += "...";
  return r;
}
}  // namespace

Ledger Host::ledger() const {
  Ledger l;
  std::vector<std::pair<uint64_t, std::string>> lines;
  for (const auto& [o, serial] : impl_->objects) {
    ++l.objects;
    std::string line = "object #" + std::to_string(serial) + " " + o->cls->name + " refs=" + std::to_string(o->refs);
    if (o->cls == impl_->memoryBlockClass) {
      auto* d = reinterpret_cast<MemoryBlockData*>(o->data + o->cls->dataOffset);
      line += " size=" + std::to_string(d->size);
    } else if (o->cls == impl_->folderItemClass) {
      auto* d = reinterpret_cast<FolderItemData*>(o->data + o->cls->dataOffset);
      line += " path=\"" + preview(bytes(d->path)) + "\"";
    }
    lines.emplace_back(serial, line);
  }
  for (const auto& [s, serial] : impl_->strings) {
    ++l.strings;
    char enc[16];
    std::snprintf(enc, sizeof enc, "0x%x", static_cast<unsigned>(s->encoding));
    lines.emplace_back(serial, "string #" + std::to_string(serial) + " \"" + preview(s->bytes) + "\" (" +
                                   std::to_string(s->bytes.size()) + " bytes, encoding " + enc +
                                   ") refs=" + std::to_string(s->refs));
  }
  for (const auto& [d, what] : impl_->stringData) {
    ++l.strings;
    // These blocks carry no serial, so a number near the top of the range sorts them behind the
    // objects and strings.
    lines.emplace_back(UINT64_MAX - 1, "string data never disposed: \"" + preview(what) + "\"");
  }
  std::sort(lines.begin(), lines.end());
  for (auto& [serial, line] : lines) l.report += line + "\n";
  for (const std::string& f : impl_->faults) {
    ++l.faults;
    l.report += "fault: " + f + "\n";
  }
  return l;
}

// Resetting the count makes n relative to this call: 1 fails the next allocation.
void Host::failAllocationAt(long n) {
  impl_->failAt = n;
  impl_->allocations = 0;
  impl_->failures = 0;
}

long Host::allocationsSeen() const { return impl_->allocations; }
long Host::failuresSeen() const { return impl_->failures; }
void Host::failBufferAllocationAt(long n) {
  impl_->bufferFailAt = n;
  impl_->bufferAllocations = 0;
  impl_->bufferFailures = 0;
}
long Host::bufferAllocationsSeen() const { return impl_->bufferAllocations; }
long Host::bufferFailuresSeen() const { return impl_->bufferFailures; }
void Host::setMemoryBlockLimit(size_t bytes) { impl_->memoryBlockLimit = bytes; }
std::vector<std::string> Host::faults() const { return impl_->faults; }
std::vector<std::string> Host::failedLookups() const { return impl_->failedLookups; }

}  // namespace hostsim
