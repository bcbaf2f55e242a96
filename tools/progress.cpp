/*
 * Draws a percentage bar on standard error for codec operations and file batches. attach() hands a
 * codec the handler object; while the codec works, the OnProgress callback passes a pending cancel
 * request back through the ByRef flag and feeds the counts to a single file-wide bar. CountBar
 * drives that same bar directly, so both classes share its label, start time and terminal flag,
 * and whichever set them last decides what is drawn.
 */
#include "progress.h"

#include "tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace rbtool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClass = "RawBitmapToolProgress";
constexpr const char* kOnProgress =
    "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)";
constexpr int kBarWidth = 30;
// Operations quicker than this show no bar.
constexpr auto kQuiet = std::chrono::milliseconds(300);

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// The bar of the current operation.
struct Bar {
  bool terminal = false;
  std::string label;
  Clock::time_point start;
  int shown = -1;        // percent last drawn, -1: nothing drawn
  size_t lineLength = 0;
  bool counting = false; // show "value/total" (a batch of files)
  uint64_t shownValue = 0;

  void update(uint64_t value, uint64_t total) {
    if (!terminal) return;
    if (shown < 0 && Clock::now() - start < kQuiet) return;
    // A zero total counts as 100 percent, which avoids dividing by zero. The clamp keeps percent
    // within 100, so the count of dots below cannot go negative. 50 of 200 gives 25 percent and 25
    // * 30 / 100 = 7 filled cells.
    const int percent = total ? int(std::min<uint64_t>(value, total) * 100 / total) : 100;
    // In a batch of 1000, files 11 and 12 are both 1 percent, yet the count in brackets must still
    // move on.
    if (percent == shown && (!counting || value == shownValue)) return;
    shown = percent;
    shownValue = value;
    const int filled = percent * kBarWidth / 100;
    std::string line = "\r" + label + " [" + std::string(size_t(filled), '#') +
                       std::string(size_t(kBarWidth - filled), '.') + "] " + std::to_string(percent) + "%" +
                       (counting ? " (" + std::to_string(value) + "/" + std::to_string(total) + ")" : "");
    // The leading carriage return takes up no column.
    lineLength = line.size() - 1;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  void clear() {
    if (shown >= 0) {
      std::fprintf(stderr, "\r%s\r", std::string(lineLength, ' ').c_str());
      std::fflush(stderr);
    }
    // Back to "nothing drawn", so the kQuiet delay applies again to the next update.
    shown = -1;
    lineLength = 0;
  }
};

Bar gBar;

}  // namespace

Progress::Progress(hostsim::Host& host, bool show) : host_(host) {
  gBar.terminal = show && StderrIsTerminal();
  if (!host.hasInterface("IProgressHandlerV2")) return;
  // A second Progress on the same host reuses the class already registered.
  if (!host.hasClass(kClass)) {
    host.defineClass(kClass)
        .implements("IProgressHandlerV2")
        .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
            kOnProgress, [](REALobject, uint64_t value, uint64_t total, uint64_t, bool* cancel) {
              if (rbtool::cancelRequested()) *cancel = true;
              gBar.update(value, total);
            })
        .registerClass();
  }
  handler_ = host.newObject(kClass);
}

Progress::~Progress() {
  finish();
  handler_.reset();
}

void Progress::attach(const hostsim::Obj& codec, const std::string& label) {
  if (!handler_ || !codec) return;
  std::vector<std::string> props = host_.propertyNames(host_.className(codec.get()));
  // Leaving here skips setCancellable(), so Ctrl-C keeps its current behaviour for codecs that
  // cannot report progress.
  if (std::find(props.begin(), props.end(), "ProgressHandler") == props.end()) return;
  host_.set<hostsim::Obj>(codec.get(), "ProgressHandler", handler_);
  gBar.clear();
  gBar.label = label;
  gBar.start = Clock::now();
  gBar.counting = false;
  setCancellable(true);
}

void Progress::finish() {
  setCancellable(false);
  gBar.clear();
}

bool Progress::cancelRequested() { return rbtool::cancelRequested(); }

CountBar::CountBar(const std::string& label, size_t total, bool show) : total_(total) {
  gBar.terminal = show && StderrIsTerminal();
  gBar.clear();
  gBar.label = label;
  gBar.start = Clock::now() - kQuiet;   // a batch shows its bar at once
  gBar.counting = true;
}

CountBar::~CountBar() { gBar.clear(); }

void CountBar::update(size_t done) {
  done_ = done;
  gBar.update(done, total_);
}

void CountBar::clear() {
  gBar.clear();
  gBar.start = Clock::now() - kQuiet;   // drawn again at once by the next update
}

}  // namespace rbtool
