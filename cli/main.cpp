// orvanta-cli: the capture engine without a display.

#include <string_view>
#include <vector>

#include "cli/Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return orvanta::cli::RunCli(arguments, stdout, stderr);
}
