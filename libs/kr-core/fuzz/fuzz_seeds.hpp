#pragma once
// Seed inputs made by the product's own writers. A fuzz program that includes this in its one
// source and defines write_seeds, run with KR_FUZZ_SEEDS=<folder>, writes its seeds into that
// folder and ends instead of fuzzing; the seeds kept under tests/fuzz-seeds/ come from it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kr_fuzz {

class Seeds {
 public:
  explicit Seeds(std::string folder) : folder_(std::move(folder)) {}
  void put(std::string_view name, std::span<const std::uint8_t> bytes) {
    const std::string path = folder_ + "/" + std::string(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  void put(std::string_view name, std::string_view text) {
    put(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

 private:
  std::string folder_;
};

}  // namespace kr_fuzz

void write_seeds(kr_fuzz::Seeds& seeds);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("KR_FUZZ_SEEDS")) {
    kr_fuzz::Seeds seeds(folder);
    write_seeds(seeds);
    std::exit(0);
  }
  return 0;
}
