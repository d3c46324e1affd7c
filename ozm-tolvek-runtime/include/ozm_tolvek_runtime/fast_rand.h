// A cheap per-thread generator of uniform doubles for retry and refresh
// jitter; not for secrets. Each thread's state is seeded from the operating
// system's random source on first use.
//
//   double r = ozm_tolvek_runtime::fast_rand_f64();   // [0, 1), 52 random bits
#pragma once

namespace ozm_tolvek_runtime {

double fast_rand_f64();

}  // namespace ozm_tolvek_runtime
