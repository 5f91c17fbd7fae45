// What the timed benchmark drivers share: the process's CPU clock and the
// median of a round of figures.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace simvane::bench {

// CPU seconds the whole process has used.
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace simvane::bench
