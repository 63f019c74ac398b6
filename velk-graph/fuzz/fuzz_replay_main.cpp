// A bounded, deterministic run of the export fuzz entry for the test suite:
// generated exports and a few thousand mutations of them, plus every file
// named on the command line (a crash or corpus input to replay).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "test-support/src/telegram_export_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    run(std::string(std::istreambuf_iterator<char>(file), {}));
  }
  if (argc > 1) return 0;
  std::uint64_t state = 88172645463325252ULL;
  int runs = 0;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    velk::testing::ExportGeneratorOptions options;
    options.seed = seed;
    options.target_bytes = 3000;
    options.messages_per_chat = 3;
    options.pretty = seed % 2 == 1;
    // The first byte chooses the chunk size.
    std::string base = std::string(1, static_cast<char>(seed * 13)) + velk::testing::generate_telegram_export(options).json;
    run(base);
    for (int i = 0; i < 600; ++i, ++runs) run(velk::testing::mutate_json_text(base, state, true, 1));
  }
  std::printf("%d passed, 0 failed\n", runs);
  return 0;
}
