// libFuzzer counts edges through inline 8-bit counters, which g++ cannot emit; g++ can
// call a function on every edge instead. This turns those calls into counters that
// libFuzzer reads: each call site's return address, hashed and mixed with the one
// before, picks a counter in a fixed table, so a new edge between known blocks counts
// as new coverage too.
#include <stddef.h>
#include <stdint.h>

enum { kCounters = 1 << 16 };

static uint8_t counters[kCounters];
// libFuzzer's table holds a (pc, flags) pair a counter; the "pcs" are only indexes here.
static uintptr_t pc_table[2 * kCounters];
static __thread uintptr_t previous;

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

__attribute__((constructor)) static void register_counters(void) {
  for (size_t i = 0; i < kCounters; ++i) pc_table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kCounters);
}

__attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  pc ^= pc >> 17;
  pc *= 0x9E3779B97F4A7C15ull;
  const uintptr_t here = pc >> 48;
  counters[(here ^ previous) & (kCounters - 1)]++;
  previous = here >> 1;
}

// g++ also traces floating-point compares, which libFuzzer has no hooks for.
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }
