// Scratch folders for tests that write files.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <chrono>
#include <filesystem>
#include <string>

// A new folder in the temporary directory, named by `prefix` and the time
// (one per test process when kept in a static).
inline std::filesystem::path NewScratchDir(const std::string& prefix) {
  auto d = std::filesystem::temp_directory_path() /
           (prefix + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(d);
  return d;
}

#endif
