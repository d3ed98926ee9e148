#include "maint/monthly.h"

#include "store/console.h"

namespace tavorin {

std::int16_t MonthlyMaintenance() {
  PrintLine("tavorin: this command is not available yet");
  return 1;
}

}  // namespace tavorin
