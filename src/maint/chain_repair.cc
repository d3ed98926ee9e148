#include "maint/chain_repair.h"

#include "store/console.h"

namespace tavorin {

std::int16_t RepairBoardChains() {
  PrintLine("tavorin: this command is not available yet");
  return 1;
}

std::int16_t RepairFileAreaChains() {
  PrintLine("tavorin: this command is not available yet");
  return 1;
}

}  // namespace tavorin
