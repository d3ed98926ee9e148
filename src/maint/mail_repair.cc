#include "maint/mail_repair.h"

#include "store/console.h"

namespace tavorin {

std::int16_t RepairMailChains() {
  PrintLine("tavorin: this command is not available yet");
  return 1;
}

}  // namespace tavorin
