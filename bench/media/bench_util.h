// Shared by the media benchmarks: medians of timed runs and a hard stop on failure.
#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

// Median wall time in seconds of `reps` runs of `work`, each after `prepare` (not timed).
inline double median_seconds(int reps, const std::function<void()> &prepare, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void need(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what);
        std::exit(1);
    }
}

} // namespace bench
