#include "common/numbers.h"

#include <QByteArray>
#include <QChar>
#include <QVector>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace {

// A double's exact value has at most 1074 binary, hence 1074 decimal, fractional digits.
constexpr int exact_places = 1074;

// Halfway points between doubles have at most 768 significant digits; keeping more and a sticky
// digit for the rest leaves every rounding decision as the full text would make it.
constexpr int kept_digits = 800;

bool is_space(uint c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

int digit_value(uint c) {
    if (c < 0x80)
        return c >= '0' && c <= '9' ? int(c - '0') : -1;
    // digitValue() alone would also take superscripts and other non-decimal numbers.
    return QChar::category(c) == QChar::Number_DecimalDigit ? QChar::digitValue(c) : -1;
}

// Reads a run of digits where single underscores may stand between two digits.
template <typename OnDigit> qint64 read_digits(const uint*& p, const uint* end, OnDigit on_digit) {
    qint64 count = 0;
    while (p != end) {
        const int d = digit_value(*p);
        if (d >= 0) {
            on_digit(d);
            ++count;
            ++p;
        } else if (*p == '_' && count > 0 && p + 1 != end && digit_value(p[1]) >= 0) {
            ++p;
        } else {
            break;
        }
    }
    return count;
}

bool equals_word(const uint* p, const uint* end, const char* word) {
    for (; *word; ++word, ++p) {
        if (p == end || *p >= 0x80 || (*p | 0x20) != uint(*word))
            return false;
    }
    return p == end;
}

} // namespace

// The powers of ten that a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double round_decimal(double value, int places) {
    if (!std::isfinite(value) || places >= exact_places)
        return value;
    places = std::max(places, 0);
    // The poll rounds every reading, so the common case takes no text. The scaled value is off
    // the exact product by at most half its last place; unless that could carry it across a
    // half, its nearest whole number is the exact product's, and the quotient of two exact
    // doubles is the double nearest to the decimal, sign of a zero included.
    if (places < int(std::size(exact_powers_of_ten))) {
        const double scale = exact_powers_of_ten[places];
        const double scaled = value * scale;
        if (std::fabs(scaled) < 0x1p52) {
            const double whole = std::nearbyint(scaled);
            const double from_half = std::fabs(std::fabs(scaled - whole) - 0.5);
            if (from_half > std::fabs(scaled) * 0x1p-52)
                return whole / scale;
        }
    }
    // Sign, 309 integer digits, point and the fraction.
    char text[1 + 309 + 1 + exact_places];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    double rounded = value;
    std::from_chars(text, written.ptr, rounded, std::chars_format::fixed);
    return rounded;
}

namespace {

// Longest text: a sign, "0.000" and 17 digits, or a sign, 17 digits, "e-" and three digits.
constexpr int number_text_capacity = 32;

// Writes the number text of `value` into `out` and returns its length.
int write_number_text(char* out, double value) {
    char* o = out;
    if (std::isnan(value)) {
        std::memcpy(o, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0)
            *o++ = '-';
        std::memcpy(o, "inf", 3);
        return int(o - out) + 3;
    }

    char shortest[32];
    const auto written =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    const char* p = shortest;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[20];
    int n = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    ++p;
    if (*p == '+')
        ++p;
    int exponent = 0;
    std::from_chars(p, written.ptr, exponent);

    const int decpt = exponent + 1;
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            *o++ = '0';
            *o++ = '.';
            o = std::fill_n(o, -decpt, '0');
            o = std::copy_n(digits, n, o);
        } else if (decpt >= n) {
            o = std::copy_n(digits, n, o);
            o = std::fill_n(o, decpt - n, '0');
            *o++ = '.';
            *o++ = '0';
        } else {
            o = std::copy_n(digits, decpt, o);
            *o++ = '.';
            o = std::copy_n(digits + decpt, n - decpt, o);
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            o = std::copy_n(digits + 1, n - 1, o);
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            *o++ = '0';
        o = std::to_chars(o, out + number_text_capacity, magnitude).ptr;
    }
    return int(o - out);
}

} // namespace

QString number_text(double value) {
    char text[number_text_capacity];
    return QString::fromLatin1(text, write_number_text(text, value));
}

void append_number_text(QByteArray& out, double value) {
    char text[number_text_capacity];
    out.append(text, write_number_text(text, value));
}

std::optional<double> parse_number(const QString& text) {
    const QVector<uint> code_points = text.toUcs4();
    const uint* p = code_points.constData();
    const uint* end = p + code_points.size();
    while (p != end && is_space(*p))
        ++p;
    while (end != p && is_space(end[-1]))
        --end;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_word(p, end, "inf") || equals_word(p, end, "infinity"))
        return std::copysign(std::numeric_limits<double>::infinity(), sign);
    if (equals_word(p, end, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // The value is 0.<significant> * 10^decimal_exponent.
    std::string significant;
    bool sticky = false;
    qint64 decimal_exponent = 0;
    auto keep = [&](int d) {
        if (significant.size() < size_t(kept_digits))
            significant += char('0' + d);
        else if (d != 0)
            sticky = true;
    };
    const qint64 integer_digits = read_digits(p, end, [&](int d) {
        if (!significant.empty() || d != 0) {
            keep(d);
            ++decimal_exponent;
        }
    });
    qint64 fraction_digits = 0;
    if (p != end && *p == '.') {
        ++p;
        fraction_digits = read_digits(p, end, [&](int d) {
            if (!significant.empty() || d != 0)
                keep(d);
            else
                --decimal_exponent;
        });
    }
    if (integer_digits == 0 && fraction_digits == 0)
        return std::nullopt;

    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            exponent_negative = *p == '-';
            ++p;
        }
        // Saturates far beyond any digit count a string can hold, so the sum below cannot wrap.
        constexpr qint64 exponent_cap = qint64(1) << 50;
        qint64 exponent = 0;
        if (read_digits(p, end,
                        [&](int d) { exponent = std::min(exponent * 10 + d, exponent_cap); }) == 0)
            return std::nullopt;
        decimal_exponent += exponent_negative ? -exponent : exponent;
    }
    if (p != end)
        return std::nullopt;

    if (significant.empty())
        return std::copysign(0.0, sign);
    // From 10^309 up nothing is finite; below 10^-324 is less than half the smallest subnormal.
    if (decimal_exponent > 309)
        return std::copysign(std::numeric_limits<double>::infinity(), sign);
    if (decimal_exponent < -323)
        return std::copysign(0.0, sign);

    std::string plain = "0.";
    plain += significant;
    if (sticky)
        plain += '1';
    plain += 'e';
    plain += std::to_string(decimal_exponent);
    double value = 0.0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = decimal_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return std::copysign(value, sign);
}
