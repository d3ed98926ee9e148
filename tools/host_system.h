#pragma once

// The system file of a synthetic host, made after the other files from what
// their generation recorded in the plan.

#include "host_plan.h"
#include "host_random.h"

namespace tavorin::tools {

Bytes MakeSystemFile(const HostPlan& plan, Random& random);

}  // namespace tavorin::tools
