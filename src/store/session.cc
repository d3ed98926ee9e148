#include "store/session.h"

#include <utility>

namespace tavorin {

Session::Session() : Session(io::PlatformOpener()) {}

Session::Session(io::Opener& files) : base_(files), handles_(*this) {}

Session::Session(std::FILE* console) : Session() { output_.SetStream(console); }

// The table closes what is still open (the path of a run that ran out of
// memory) before the openers below its files go.
Session::~Session() = default;

void Session::StackOpener(std::unique_ptr<io::Opener> opener) {
  stacked_.push_back(std::move(opener));
}

std::unique_ptr<io::Opener> Session::UnstackOpener() {
  if (stacked_.empty()) return nullptr;
  std::unique_ptr<io::Opener> top = std::move(stacked_.back());
  stacked_.pop_back();
  return top;
}

}  // namespace tavorin
