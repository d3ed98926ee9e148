#pragma once

// The board headers "(tw)bbst" and the file-area headers "(tw)fswt" of a
// synthetic host. Each records in the plan the chains that it made, for the
// summaries in the system file and the users' board entries.

#include "host_plan.h"
#include "host_random.h"

namespace tavorin::tools {

// Also decides the board types and the date of the newest message.
Bytes MakeBoardTitles(HostPlan& plan, Random& random);
Bytes MakeFileTitles(HostPlan& plan, Random& random);

}  // namespace tavorin::tools
