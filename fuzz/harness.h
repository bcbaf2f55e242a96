// Shared fuzzing harness: one stand-in host for the whole run, with a cap on
// MemoryBlock sizes, and a ledger check after every input. A target file only
// names its modules and says what one input does.
//
// A finding is anything that stops the process: a crash or sanitizer report,
// an input that leaves host objects or strings alive or makes the host notice
// misuse (checked here), a leak of the modules' own memory (LeakSanitizer,
// per input under libFuzzer) or a hang (libFuzzer's -timeout).
//
// One input in four also runs with one allocation failing, chosen from a
// hash of the input (so a finding replays the same way): one of the first
// host allocations (instances, MemoryBlocks) or, where the modules are built
// with the allocation hook (host/rb_alloc.h), one of their own buffers.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim.h"

namespace fuzz {

// Largest MemoryBlock an input may get: bigger images fail as out of memory.
constexpr size_t kMemoryBlockCap = size_t(64) << 20;

// The host of this process, created with `modules` loaded on first use;
// `setup` (if any) then runs once, e.g. to define host-code classes.
hostsim::Host& host(const std::vector<std::string>& modules, void (*setup)(hostsim::Host&) = nullptr);

[[noreturn]] void leakFound(const hostsim::Ledger& before, const hostsim::Ledger& after);

// The input bytes as a raw host string.
inline hostsim::Str rawString(hostsim::Host& h, const uint8_t* data, size_t size) {
  return h.string(std::string_view(reinterpret_cast<const char*>(data), size), kREALTextEncodingRaw);
}

// The allocation failure of the current input (see above), if any. A target
// calls injectFailure right before the operation under test, once its own
// objects exist; runInput turns it off again.
struct Injection {
  long hostAt = 0;
  long bufferAt = 0;
};
Injection injectionFor(const uint8_t* data, size_t size);
extern Injection gInjection;
void injectFailure(hostsim::Host& h);
void disarmFailure(hostsim::Host& h);

// Runs `body` for one input and aborts with a report when the input left
// objects or strings alive or the host noticed misuse.
template <typename F>
void runInput(const std::vector<std::string>& modules, const uint8_t* data, size_t size, F&& body,
              void (*setup)(hostsim::Host&) = nullptr) {
  hostsim::Host& h = host(modules, setup);
  hostsim::Ledger before = h.ledger();
  gInjection = injectionFor(data, size);
  body(h);
  disarmFailure(h);
  hostsim::Ledger after = h.ledger();
  if (after.objects != before.objects || after.strings != before.strings || after.faults != before.faults)
    leakFound(before, after);
}

}  // namespace fuzz

#define FUZZ_ENTRY extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)

#endif
