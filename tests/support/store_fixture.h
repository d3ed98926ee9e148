#pragma once

// Helpers for tests that call the data store directly: a fixture that leaves
// the store as a fresh run finds it, byte patterns that show a shifted read,
// and a child process for calls that end the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "store/handle_table.h"
#include "store/records.h"
#include "store/session.h"
#include "support/host.h"
#include "support/run.h"

namespace tavorin::test {

// A session of the test's own, over the platform's files, whose streams are
// closed after the test; the console goes back to standard output.
class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override;

  Session session;
};

// Bytes whose value depends on the position (period 251, prime to every slot
// size), so a read from the wrong offset shows.
Bytes Ramp(std::size_t size, std::uint8_t seed = 0);

// `file` with `bytes` copied in at `offset`; the file grows with `gap` bytes
// when it is too short.
Bytes Spliced(Bytes file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
              std::uint8_t gap = 0);
Bytes Slice(const Bytes& file, std::uint64_t offset, std::size_t size);

// Numbers below a bound from a fixed seed, the same on every platform, for
// tests that scatter transfers over a file.
class ScatterSequence {
 public:
  explicit ScatterSequence(std::uint64_t seed) : state_(seed) {}
  std::uint64_t operator()(std::uint64_t bound) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return (state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_;
};

// Reads and writes at scattered places of the open file in the slot, mostly
// near a moving point as scans are, sometimes anywhere, a third of them writes
// (half of those with the bytes already there, some past the end). `model`
// holds the file's bytes and follows the writes. Returns how many reads moved
// other bytes, or another result, than the model says.
std::size_t ScatterTransfers(Session& session, FileId file, Bytes& model, std::uint64_t seed);

// A named record operation seen through byte vectors, so that one test body
// can run a table of operations on records of different sizes. `call` takes
// the session and the operation's image type, Image<N>.
template <std::size_t N, typename Call>
std::function<std::size_t(Session&, Bytes&)> ReadingBytes(Call call) {
  return [call](Session& session, Bytes& bytes) {
    Image<N> image{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), image.begin());
    std::size_t moved = call(session, image);
    bytes.assign(image.begin(), image.end());
    return moved;
  };
}

template <std::size_t N, typename Call>
std::function<std::size_t(Session&, const Bytes&)> WritingBytes(Call call) {
  return [call](Session& session, const Bytes& bytes) {
    Image<N> image{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), image.begin());
    return call(session, static_cast<const Image<N>&>(image));
  };
}

// Puts a file at `path` whose writes fail as a full device's do: it reads as
// zeros, measures empty, and neither stores nor syncs. The store opens no
// device, so an opener in front of the session's files stands in for it.
void MakeFullDevice(Session& session, const std::filesystem::path& path);

// Runs `body` with `dir` as its working directory and the console in a file,
// as the front end runs a command: a stop ends it with its line, every file
// of the session closed and status 1. Gives what it printed and its status; a
// body that returns gives kBodyReturned.
inline constexpr int kBodyReturned = 77;
RunResult RunToStop(Session& session, const std::filesystem::path& dir,
                    const std::function<void()>& body);
// Runs `body` in a child process, for a test whose run must end as the
// process ends (a power loss), with `dir` as its working directory and the
// console in a file; gives what it printed and its exit status. A body that
// returns ends the child with kBodyReturned.
RunResult InChild(const std::filesystem::path& dir, const std::function<void()>& body);

}  // namespace tavorin::test
