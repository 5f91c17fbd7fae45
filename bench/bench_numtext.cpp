// Number text speed: every cell of every output row is formatted, and every
// field of a loaded output or driver file is parsed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "numtext.h"

namespace {

using simvane::NumFormat;

// Values of the sizes a run stores: states and fluxes spread over many decades.
std::vector<double> RealisticValues() {
    // With the fixed seed, every run of the benchmark works on the same values. Each value has a
    // random sign, a mantissa in [1, 10) and a power of ten from -8 to 6, for example -3.7e-5.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::uniform_int_distribution<int> scale(-8, 6);
    // 4096 is a power of two, which the index wrap in every benchmark below depends on.
    std::vector<double> values(4096);
    for (double& v : values) v = (rng() & 1 ? 1 : -1) * unit(rng) * std::pow(10.0, scale(rng));
    return values;
}

// Run times: whole and fractional steps of a long run.
std::vector<double> Times() {
    std::vector<double> values(4096);
    // The times are 1, 1.1, 1.2 and so on, up to 410.5 at index 4095.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1 + 0.1 * static_cast<double>(i);
    return values;
}

// Each timed iteration formats one value into a stack buffer of MaxNumTextLength characters. Both
// the returned count and the buffer go through DoNotOptimize, so the formatting cannot be dropped
// as unused.
void FormatAt(benchmark::State& state, const std::vector<double>& values, int digits) {
    const NumFormat fmt;
    char buf[simvane::MaxNumTextLength];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simvane::FormatGeneralTo(buf, values[i], digits, fmt));
        benchmark::DoNotOptimize(buf);
        // Masking with size minus one returns the index to 0 after 4095 without a division. This
        // is correct only while the vector's size is a power of two.
        i = (i + 1) & (values.size() - 1);
    }
}

// The same values are formatted at 8, 15 and 17 significant digits. The last of these is repeated
// on run times, whose magnitudes stay within a few decades.
void BM_FormatGeneral8(benchmark::State& state) {
    FormatAt(state, RealisticValues(), 8);
}
void BM_FormatGeneral15(benchmark::State& state) {
    FormatAt(state, RealisticValues(), 15);
}
void BM_FormatGeneral17Values(benchmark::State& state) {
    FormatAt(state, RealisticValues(), 17);
}
void BM_FormatGeneral17Times(benchmark::State& state) {
    FormatAt(state, Times(), 17);
}

void BM_FormatScientific(benchmark::State& state) {
    const std::vector<double> values = RealisticValues();
    const NumFormat fmt;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simvane::FormatScientific(values[i], fmt));
        i = (i + 1) & (values.size() - 1);
    }
}

void BM_StrToFloat(benchmark::State& state) {
    const NumFormat fmt;
    std::vector<std::string> texts;
    // The texts are built once before timing by formatting the values at 8 digits. Each parse
    // therefore reads the program's own number text in the same format it is parsed with.
    for (double v : RealisticValues()) texts.push_back(simvane::FormatGeneral(v, 8, fmt));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simvane::StrToFloat(texts[i], fmt));
        i = (i + 1) & (texts.size() - 1);
    }
}

void BM_StrToFloatComma(benchmark::State& state) {
    // The texts are written and parsed with this same two-character format. Their 17 digits make
    // longer fields than in the 8-digit parse above.
    const NumFormat fmt{',', '.'};
    std::vector<std::string> texts;
    for (double v : RealisticValues()) texts.push_back(simvane::FormatGeneral(v, 17, fmt));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simvane::StrToFloat(texts[i], fmt));
        i = (i + 1) & (texts.size() - 1);
    }
}

}  // namespace

BENCHMARK(BM_FormatGeneral8);
BENCHMARK(BM_FormatGeneral15);
BENCHMARK(BM_FormatGeneral17Values);
BENCHMARK(BM_FormatGeneral17Times);
BENCHMARK(BM_FormatScientific);
BENCHMARK(BM_StrToFloat);
BENCHMARK(BM_StrToFloatComma);

BENCHMARK_MAIN();
