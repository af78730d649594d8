/*
 * Measures two costs separately: compute_y on floats held in memory, and read_number on a
 * temporary file filled with one repeated text. The four texts differ in length and in how hard
 * they are to round, so their rates can be compared.
 */
#include "console/console.hpp"
#include "evaluation/evaluation.hpp"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Walks the admitted interval in steps that touch every binade.
void compute_y_across_the_interval(benchmark::State& state) {
    std::uint32_t bits = 0x3F4CCCCD;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compute_y(std::bit_cast<float>(bits)));
        // The bounds are the bits of the float nearest 0.8 and of 4.5. Positive floats sort like
        // their bits, so a pass takes 2124 rising values and restarts before it could exceed 4.5.
        bits = bits >= 0x40900000 - 9973 ? 0x3F4CCCCD : bits + 9973;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(compute_y_across_the_interval);

// One number from a stream that holds many copies of the text.
void read_number_of(benchmark::State& state, const std::string& text) {
    std::string input;
    while (input.size() < (1U << 20)) {
        input += text;
        input += '\n';
    }
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::size_t numbers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rewinding also clears the end-of-file state left by the previous pass.
        std::rewind(in);
        state.ResumeTiming();
        float x = 0;
        while (read_number(x, in)) {
            benchmark::DoNotOptimize(x);
            ++numbers;
        }
    }
    std::fclose(in);
    state.SetItemsProcessed(static_cast<std::int64_t>(numbers));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK_CAPTURE(read_number_of, short_text, std::string("2"));
BENCHMARK_CAPTURE(read_number_of, typical_text, std::string("0.86184454"));
// Just above the midpoint of two neighbouring floats, so the last digit decides the rounding.
BENCHMARK_CAPTURE(read_number_of, halfway_text, std::string("0.79999998211860656738281250001"));
BENCHMARK_CAPTURE(read_number_of, long_text, std::string(1000, '1') + "e-1000");

}  // namespace

BENCHMARK_MAIN();
