/*
 * Turns the fuzzer's bytes into text, tries it as a number and aborts when a property is broken;
 * text that is no number ends the run quietly.
 */
#include "common/numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Compares representations, since == would call 0.0 and -0.0 equal and a NaN unequal to itself.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Whatever parses must survive a trip through its text, and rounding must be idempotent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const std::optional<double> value = parse_number(text);
    if (!value)
        return 0;
    const std::optional<double> back = parse_number(number_text(*value));
    if (!back)
        std::abort();
    // A NaN need only come back as some NaN.
    if (std::isnan(*value) ? !std::isnan(*back) : !same_bits(*value, *back))
        std::abort();
    const double rounded = round_decimal(*value, 3);
    if (!std::isnan(*value) && !same_bits(round_decimal(rounded, 3), rounded))
        std::abort();
    return 0;
}
