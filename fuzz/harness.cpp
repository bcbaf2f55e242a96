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

void leakFound(const hostsim::Ledger& before, const hostsim::Ledger& after) {
  std::fprintf(stderr, "leak: objects %zu -> %zu, strings %zu -> %zu, host faults %zu -> %zu\n%s\n", before.objects,
               after.objects, before.strings, after.strings, before.faults, after.faults, after.report.c_str());
  std::abort();
}

}  // namespace fuzz
