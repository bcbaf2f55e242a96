// A scratch folder of the benchmark's own (a fresh one in the temporary
// directory, removed when the process ends), for files it reads and writes.
#ifndef BENCH_BENCH_SCRATCH_H
#define BENCH_BENCH_SCRATCH_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

inline const std::filesystem::path& BenchScratchDir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string pattern = (std::filesystem::temp_directory_path() / "rb_bench_XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
      path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string BenchScratchFile(const std::string& name) { return (BenchScratchDir() / name).string(); }

#endif
