/*
 * Keeps one host for the whole process and picks, arms and clears the allocation failure of each
 * input. runInput stores the choice in gInjection, the target arms it through injectFailure, and
 * leakFound ends the run when the ledgers differ.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

hostsim::Host& host(const std::vector<std::string>& modules, void (*setup)(hostsim::Host&)) {
  static std::unique_ptr<hostsim::Host> instance;
  if (!instance) {
    instance = std::make_unique<hostsim::Host>();
    for (const std::string& m : modules) instance->load(m);
    instance->setMemoryBlockLimit(kMemoryBlockCap);
    if (setup) setup(*instance);
  }
  return *instance;
}

Injection gInjection;

Injection injectionFor(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;   // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  Injection in;
  // The low three bits pick the kind of failure, higher bits its position: a hash ending in 0x29
  // gives 1, then 5, so the sixth buffer allocation fails.
  if ((hash & 7) == 0) in.hostAt = long((hash >> 3) & 7) + 1;
  if ((hash & 7) == 1) in.bufferAt = long((hash >> 3) & 15) + 1;
  return in;
}

void injectFailure(hostsim::Host& h) {
  if (gInjection.hostAt) h.failAllocationAt(gInjection.hostAt);
  if (gInjection.bufferAt) h.failBufferAllocationAt(gInjection.bufferAt);
}

void disarmFailure(hostsim::Host& h) {
  h.failAllocationAt(0);
  h.failBufferAllocationAt(0);
}

void leakFound(const hostsim::Ledger& before, const hostsim::Ledger& after) {
  std::fprintf(stderr, "leak: objects %zu -> %zu, strings %zu -> %zu, host faults %zu -> %zu\n%s\n", before.objects,
               after.objects, before.strings, after.strings, before.faults, after.faults, after.report.c_str());
  std::abort();
}

}  // namespace fuzz
