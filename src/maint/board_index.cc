#include "maint/board_index.h"

#include "store/console.h"

namespace tavorin {

std::int16_t MakeBoardIndex() {
  PrintLine("tavorin: this command is not available yet");
  return 1;
}

}  // namespace tavorin
