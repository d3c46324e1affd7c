// The framework's configuration compiled into the program: names, icons,
// the embedded interface, its security policy, the secondary windows, the
// shell allow-list and the open facility's pattern.
//
//   framework::Context ctx = vorn::build_app_context();   // reads nothing, cannot fail
#pragma once

#include "framework/context.h"

namespace vorn {

framework::Context build_app_context();

}  // namespace vorn
