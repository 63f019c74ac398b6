// velk-sample-export: writes the bundled sample Telegram export.
//
//   velk-sample-export [--messages N] <output-file>
//
// The same arguments always write the same bytes; samples/ holds the run
// with the default size. Exit 0 on success, 1 when the file cannot be
// written, 2 on a usage error.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

#include "tools/sample-export/src/sample_export.h"

int main(int argc, char** argv) {
  velk::sample::SampleExportOptions options;
  std::string_view output;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--messages" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.messages);
      if (ec != std::errc() || end != value.data() + value.size() || options.messages < 200) {
        std::cerr << "velk-sample-export: --messages needs a whole number of at least 200\n";
        return 2;
      }
    } else if (output.empty() && !arg.starts_with("--")) {
      output = arg;
    } else {
      output = {};
      break;
    }
  }
  if (output.empty()) {
    std::cerr << "usage: velk-sample-export [--messages N] <output-file>\n";
    return 2;
  }
  const auto sample = velk::sample::generate_sample_export(options);
  std::ofstream out{std::string(output), std::ios::binary | std::ios::trunc};
  out << sample.json;
  out.close();
  if (!out) {
    std::cerr << "velk-sample-export: io_error\n";
    return 1;
  }
  std::cout << "velk-sample-export: " << sample.chats << " chats, " << sample.messages << " messages, "
            << sample.contacts << " address-book rows\n";
  return 0;
}
