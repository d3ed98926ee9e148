// Turns a host directory into a fuzz input: `tavorin_fuzz_seed DIR [COUNT] >
// FILE` packs the files of DIR/sysdat as the fuzz targets read them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_host.h"

int main(int argc, char** argv) {
  using namespace tavorin::fuzz;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavorin_fuzz_seed DIR [COUNT] > FILE\n");
    return 64;
  }
  Files files;
  for (const HostFile& file : kHostFiles) {
    std::filesystem::path path = std::filesystem::path(argv[1]) / "sysdat" / file.name;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    files[PathOf(file.name)] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  auto count = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3);
  Bytes input = InputFromHost(files, count);
  std::fwrite(input.data(), 1, input.size(), stdout);
  return 0;
}
