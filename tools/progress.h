// Progress of long reads and writes for the rawbitmap tool: a host-code
// IProgressHandlerV2 that draws a bar on standard error when that is a
// terminal, and Ctrl-C, which becomes the handler's cancel flag while an
// operation that reports progress runs.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <cstddef>
#include <string>

#include "hostsim.h"

namespace rbtool {

class Progress {
 public:
  // Defines the handler class in `host` when the host knows
  // IProgressHandlerV2 (streamiface is loaded); otherwise does nothing.
  // `show` false: no bar (-q); Ctrl-C still cancels.
  Progress(hostsim::Host& host, bool show);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Gives `codec` the handler when it has a ProgressHandler property and
  // starts an operation described by `label`: from now until finish(),
  // Ctrl-C asks the codec to cancel instead of ending the program.
  void attach(const hostsim::Obj& codec, const std::string& label);
  // Ends the operation: clears the bar, restores Ctrl-C.
  void finish();
  // Whether Ctrl-C was pressed during an operation.
  static bool cancelRequested();

 private:
  hostsim::Host& host_;
  hostsim::Obj handler_;
};

// The bar of a batch: files done out of all, on standard error when it is
// a terminal. clear() before printing other lines; update() draws it again.
class CountBar {
 public:
  CountBar(const std::string& label, size_t total, bool show);
  ~CountBar();
  CountBar(const CountBar&) = delete;
  CountBar& operator=(const CountBar&) = delete;
  void update(size_t done);
  void clear();

 private:
  size_t total_;
  size_t done_ = 0;
};

}  // namespace rbtool

#endif
