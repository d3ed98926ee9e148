// Replays the writes of one run of the tool, as strace saw them, on fresh
// copies of a host: once straight to the files and a sync of each file
// written, once through the rollback journal (which syncs what it changed
// and retires its journal), in turns, and prints the median of each and
// their ratio. Run by hand: bench/journal_cost.sh builds and drives it.
//
//   journal_replay BEFORE AFTER WORK WRITES RUNS
//
// BEFORE and AFTER are the host's sysdat before and after the run; WRITES
// holds one write a line, "NAME OFFSET SIZE", in the order the run made
// them; the bytes written are taken from AFTER. HELD_BYTES sets the journal's
// bound on held writes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/rollback.h"

namespace fs = std::filesystem;
using tavorin::io::File;
using tavorin::io::Mode;

struct Write {
  std::string name;
  std::uint64_t offset;
  std::size_t size;
};

static std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

static void Fresh(const fs::path& before, const fs::path& run) {
  fs::remove_all(run);
  fs::copy(before, run, fs::copy_options::recursive);
  std::system("sync");
}

static double Seconds(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Opens each file the first time it is written: for update where the run
// found it, created where it did not.
template <typename OpenUpdate, typename Create>
static double Replay(const std::vector<Write>& writes, const std::map<std::string, std::vector<std::uint8_t>>& after,
                     const fs::path& run, OpenUpdate open_update, Create create) {
  const auto began = std::chrono::steady_clock::now();
  std::map<std::string, std::unique_ptr<File>> open;
  for (const Write& w : writes) {
    auto& file = open[w.name];
    if (file == nullptr) {
      const std::string path = (run / w.name).string();
      file = fs::exists(path) ? open_update(path) : create(path);
      if (file == nullptr) std::abort();
    }
    if (!file->WriteAt(w.offset, after.at(w.name).data() + w.offset, w.size)) std::abort();
  }
  for (auto& [name, file] : open) {
    if (!file->Sync() || !file->Close()) std::abort();
  }
  return Seconds(began);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: journal_replay BEFORE AFTER WORK WRITES RUNS\n");
    return 2;
  }
  const fs::path before = argv[1], after_dir = argv[2], work = argv[3];
  const int runs = std::atoi(argv[5]);
  std::vector<Write> writes;
  std::map<std::string, std::vector<std::uint8_t>> after;
  std::ifstream list(argv[4]);
  for (Write w; list >> w.name >> w.offset >> w.size;) {
    if (!after.count(w.name)) after[w.name] = ReadAll(after_dir / w.name);
    writes.push_back(w);
  }
  const fs::path run = work / "run";
  std::vector<double> plain, journaled;
  std::uint64_t journal_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    Fresh(before, run);
    plain.push_back(Replay(
        writes, after, run, [](const std::string& p) { return tavorin::io::OpenPlatformFile(p, Mode::kUpdate); },
        [](const std::string& p) { return tavorin::io::OpenPlatformFile(p, Mode::kCreateNew); }));
    Fresh(before, run);
    tavorin::rollback::OpenerFiles files(tavorin::io::PlatformOpener());
    const char* held = std::getenv("HELD_BYTES");
    tavorin::rollback::Journal journal(files, {(run / "(tv)jrnl").string(), (run / "(tv)jrnn").string()},
                                       held != nullptr ? std::strtoull(held, nullptr, 10) : tavorin::rollback::kHeldBytes);
    const auto began = std::chrono::steady_clock::now();
    Replay(
        writes, after, run,
        [&](const std::string& p) { return journal.Wrap(p, tavorin::io::OpenPlatformFile(p, Mode::kUpdate)); },
        [&](const std::string& p) { return std::move(journal.Create(p, Mode::kCreateNew).file); });
    journal_bytes = journal.Bytes();
    if (!journal.Finish()) std::abort();
    journaled.push_back(Seconds(began));
    for (const auto& [name, bytes] : after) {
      if (ReadAll(run / name) != bytes) {
        std::fprintf(stderr, "%s differs after the journaled replay\n", name.c_str());
        return 1;
      }
    }
  }
  std::sort(plain.begin(), plain.end());
  std::sort(journaled.begin(), journaled.end());
  const double p = plain[plain.size() / 2], j = journaled[journaled.size() / 2];
  std::printf("%zu writes to %zu files; journal %llu bytes\n", writes.size(), after.size(),
              static_cast<unsigned long long>(journal_bytes));
  std::printf("writes and a sync of each file: %.3f s; through the journal: %.3f s; ratio %.2f\n", p, j, j / p);
  return 0;
}
