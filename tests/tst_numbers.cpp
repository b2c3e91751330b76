/*
 * Checks round_decimal, number_text and parse_number in two ways: tables of chosen inputs with
 * written-out results, and long runs of generated inputs judged by oracles built on printf and
 * strtod. The helpers in the anonymous namespace supply the raw bits of a double, exact decimal
 * strings and the midpoints between neighbouring doubles, where rounding is decided. Results are
 * mostly compared by bit pattern, so the sign of a zero counts. The generators have fixed seeds,
 * and each loop draws its whole case before deciding whether to check it. The oracles need the C
 * locale, which is set before the first test runs.
 */
#include "common/numbers.h"
#include "support/test_main.h"

#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double max_double = std::numeric_limits<double>::max();
constexpr double min_normal = std::numeric_limits<double>::min();
constexpr double min_subnormal = std::numeric_limits<double>::denorm_min();

// Copying the bytes is the defined way to see a double's representation. Comparing these integers
// tells -0.0 from 0.0, which == would call equal, and lets a NaN match itself, which == never
// does.
quint64 bits(double v) {
    quint64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double from_bits(quint64 b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Seventeen significant digits identify any finite double, and the bits show what the digits
// can't, such as the payload of a NaN.
QString describe(double v) {
    return QString::asprintf("%.17g (bits %016llx)", v, static_cast<unsigned long long>(bits(v)));
}

// NaNs match on their sign bit only, since parsing makes a fresh one; all else bit for bit.
bool same_value(double got, double expected) {
    if (std::isnan(expected))
        return std::isnan(got) && std::signbit(got) == std::signbit(expected);
    // Bitwise, so a parser that returned 0.0 for "-0" would fail.
    return bits(got) == bits(expected);
}

QString code_points(std::initializer_list<uint> list) {
    const std::vector<uint> v(list);
    return QString::fromUcs4(v.data(), int(v.size()));
}

// The oracles below rest on glibc's printf and strtod, which are exact in the C locale and share
// nothing with the charconv routines the helpers use.
std::string exact_text(double v) {
    // 1076 decimals hold every double exactly and half of the smallest step too.
    std::vector<char> buf(1500);
    // The longest result has 309 integer digits, the point and 1076 decimals, with room left for a
    // sign and the terminator, so 1500 is never reached.
    std::snprintf(buf.data(), buf.size(), "%.1076f", v);
    return buf.data();
}

// Schoolbook addition of two unsigned decimals. Both must have the same number of decimals,
// because padding with zeros on the left is what lines up their points. For "9.5" and "0.7" the
// last column gives 12, so 2 is written and 1 carried; the point is stepped over; 9 + 0 + 1 writes
// 0 and carries again, and the result is "10.2".
std::string add_decimal(std::string a, std::string b) {
    const size_t width = std::max(a.size(), b.size());
    a.insert(0, width - a.size(), '0');
    b.insert(0, width - b.size(), '0');
    std::string sum(width, '.');
    int carry = 0;
    for (size_t i = width; i-- > 0;) {
        if (a[i] == '.')
            continue;
        const int d = (a[i] - '0') + (b[i] - '0') + carry;
        sum[i] = char('0' + d % 10);
        carry = d / 10;
    }
    // A carry left over from the first column needs one more digit than the padded width.
    return carry ? "1" + sum : sum;
}

// Long division by two from the left: "3.0" writes 1 with remainder 1, then 10 / 2 writes 5,
// giving "1.5". A remainder after the last digit is dropped, so the result is exact only if that
// digit is even. The sums halved here are multiples of 2^-1074, which need at most 1074 decimals,
// so their last two of 1076 are zeros.
std::string half_decimal(const std::string& s) {
    std::string half = s;
    int remainder = 0;
    for (char& c : half) {
        if (c == '.')
            continue;
        const int d = remainder * 10 + (c - '0');
        c = char('0' + d / 2);
        remainder = d % 2;
    }
    return half;
}

// The exact decimal halfway between a positive finite double and the next one up.
std::string midpoint_above(double v) {
    // The next double up would be infinity, which has no decimal digits to add. The spacing just
    // below the largest double is 2^971, so half a step more is 2^970, and that sum needs no
    // halving.
    if (v == max_double)
        return add_decimal(exact_text(v), exact_text(std::ldexp(1.0, 970)));
    return half_decimal(add_decimal(exact_text(v), exact_text(std::nextafter(v, inf))));
}

// Just below a midpoint: its last nonzero digit less one, then nines.
std::string below_midpoint(std::string mid, int nines) {
    // Needs a value above zero, or there is no nonzero digit to find. With "1.250" and two nines,
    // the 5 becomes 4, the 0 after it becomes 9, and the appended digits give "1.24999". For a
    // whole number such as "100.0" the search skips the point and the zeros and the result starts
    // "099.9".
    const size_t last = mid.find_last_not_of("0.");
    --mid[last];
    for (size_t i = last + 1; i < mid.size(); ++i) {
        if (mid[i] == '0')
            mid[i] = '9';
    }
    return mid + std::string(size_t(nines), '9');
}

// Rounds in two steps: printf rounds the exact binary value to the wanted decimals, ties to even,
// and strtod takes the double nearest to that text. The 400 spare characters cover 309 integer
// digits, a sign, the point and the terminator. Infinities pass through as "inf".
double oracle_round(double v, int places) {
    std::vector<char> buf(size_t(places) + 400);
    std::snprintf(buf.data(), buf.size(), "%.*f", places, v);
    return std::strtod(buf.data(), nullptr);
}

// The shortest digits by trying each precision in turn, the correctly rounded ones being the
// nearest. It can miss only at powers of two, whose gap below is narrower; the table has those.
QString oracle_text(double v) {
    // For finite values only, since the code below looks for the 'e' of the exponent, which printf
    // doesn't write for an infinity or a NaN.
    char buf[40];
    for (int precision = 0; precision < 17; ++precision) {
        // A precision of 0 to 16 means 1 to 17 significant digits. Seventeen are enough to read
        // any double back, so the loop ends with a matching text in the buffer.
        std::snprintf(buf, sizeof buf, "%.*e", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    const std::string text = buf;
    const size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    // The choice of notation looks at the value itself: from 1e-4 up to but not including 1e16,
    // and for zero, the number is written out in full; beyond that it gets an exponent.
    if (v == 0.0 || (std::fabs(v) >= 1e-4 && std::fabs(v) < 1e16)) {
        // Pad with zeros on both sides, then cut at the point.
        const int point = exponent + 1;
        // For 0.0012 the digits are "12" and the exponent -3, so point is -2 and lead is 3: padded
        // becomes "00012" and is cut after one character into "0.0012". For 1500 the digits are
        // "15", point is 4 and lead is 0, so three zeros are appended and "15000" is cut into
        // "1500.0".
        const int lead = std::max(0, 1 - point);
        std::string padded = std::string(size_t(lead), '0') + digits;
        const size_t int_len = size_t(point + lead);
        // Equality counts too: when the digits just fill the integer part, one zero is still added
        // so that something follows the point.
        if (padded.size() <= int_len)
            padded += std::string(int_len - padded.size() + 1, '0');
        out += padded.substr(0, int_len) + "." + padded.substr(int_len);
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp_text[8];
        // The sign is always written and the exponent has at least two digits, as in e-05, e+16
        // and e+100.
        std::snprintf(exp_text, sizeof exp_text, "e%+03d", exponent);
        out += exp_text;
    }
    return QString::fromStdString(out);
}

// Half are raw bit patterns (every exponent, subnormals, NaNs); the rest lie where measured
// values live, among them binary fractions that are exact decimal ties.
double sample_double(std::mt19937_64& gen) {
    // Four outcomes, of which 2 and 3 both fall to the default, so half the samples are raw bit
    // patterns. Callers must be ready for NaNs and infinities.
    switch (gen() % 4) {
    case 0:
        // The shift keeps 53 random bits, which scale to a fraction below 1; adding 1.0 gives a
        // mantissa from 1 to 2. The power of two runs from -20 to 49, so magnitudes go from about
        // one millionth to about 1e15.
        return std::ldexp(double(gen() >> 11) * 0x1p-53 + 1.0, int(gen() % 70) - 20) *
               (gen() % 2 ? -1.0 : 1.0);
    case 1:
        // A 41-bit number less 2^40 is a whole number from -2^40 to 2^40 - 1, and dividing it by
        // up to 2^16 is exact. Values with so few binary places can land right on a decimal tie:
        // 0.0625 is one at 3 places.
        return std::ldexp(double(qint64(gen() >> 23) - (qint64(1) << 40)), -int(gen() % 17));
    default:
        return from_bits(gen());
    }
}

// Under the sanitizers each case costs many times as much, so the long runs below check one case
// in eight there: the same cases as the normal build draws, spread over the whole run, which
// checks every one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int checked_every = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int checked_every = 8;
#else
constexpr int checked_every = 1;
#endif
#else
constexpr int checked_every = 1;
#endif

// Ask only after the case has drawn all its random numbers. Skipping earlier would shift the
// generator, and the thinned run would check other cases than the full one.
bool checked(int i) {
    return i % checked_every == 0;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, and runs it once for each
// row that one adds. The slots without such a partner loop over generated cases themselves.
class tst_numbers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void round_decimal_cases_data();
    void round_decimal_cases();
    void number_text_cases_data();
    void number_text_cases();
    void rounded_flow_text_data();
    void rounded_flow_text();
    void parse_number_cases_data();
    void parse_number_cases();

    void text_round_trips_and_is_shortest();
    void round_decimal_matches_printf();
    void round_decimal_near_halves();
    void parse_matches_strtod();
    void parse_rounds_midpoints_to_even();
};

// printf and strtod take their decimal point from the locale, while the digit arithmetic above
// looks for '.'. Under a locale with a comma, add_decimal and half_decimal would treat the comma
// as a digit.
void tst_numbers::initTestCase() {
    // For the printf and strtod oracles only; the helpers themselves must not care.
    std::setlocale(LC_ALL, "C");
}

void tst_numbers::round_decimal_cases_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::addColumn<double>("expected");

    // The double written 2.675 is really slightly less, about 2.67499999999999982, so correct
    // rounding goes down. Multiplying by 100 first could round it up to 267.5 and lose that
    // difference.
    QTest::newRow("2.675 lies below the half") << 2.675 << 2 << 2.67;
    QTest::newRow("1.005 lies below the half") << 1.005 << 2 << 1.0;
    QTest::newRow("-0.0005 lies beyond the half") << -0.0005 << 3 << -0.001;
    // Fractions such as 0.125 are held exactly, so these are true ties and the even last digit
    // wins: 0.12 over 0.13, but 0.38 over 0.37.
    QTest::newRow("exact tie 0.125 to even") << 0.125 << 2 << 0.12;
    QTest::newRow("exact tie 0.375 to even") << 0.375 << 2 << 0.38;
    QTest::newRow("exact tie 0.0625 to even") << 0.0625 << 3 << 0.062;
    QTest::newRow("exact tie 0.5 to even") << 0.5 << 0 << 0.0;
    QTest::newRow("exact tie 2.5 to even") << 2.5 << 0 << 2.0;
    QTest::newRow("exact tie 3.5 to even") << 3.5 << 0 << 4.0;
    QTest::newRow("exact tie -2.5 to even") << -2.5 << 0 << -2.0;
    QTest::newRow("1234.5678") << 1234.5678 << 2 << 1234.57;
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << 2 << 0.3;
    QTest::newRow("twelve integer digits") << 123456789012.3456 << 3 << 123456789012.346;
    QTest::newRow("negative to zero keeps sign") << -0.0004 << 3 << -0.0;
    QTest::newRow("zero") << 0.0 << 3 << 0.0;
    QTest::newRow("negative zero") << -0.0 << 3 << -0.0;
    QTest::newRow("inf") << inf << 3 << inf;
    QTest::newRow("-inf") << -inf << 3 << -inf;
    // The payload and the sign bit must both come back unchanged, which the bitwise comparison in
    // the test can see.
    QTest::newRow("nan keeps its bits")
        << from_bits(0xfff8000000000123) << 3 << from_bits(0xfff8000000000123);
    QTest::newRow("largest double") << max_double << 3 << max_double;
    QTest::newRow("largest double at 0 places") << max_double << 0 << max_double;
    QTest::newRow("1e22") << 1e22 << 2 << 1e22;
    QTest::newRow("smallest subnormal to zero") << min_subnormal << 3 << 0.0;
    QTest::newRow("negative subnormal to -0") << -min_subnormal << 3 << -0.0;
    // The smallest subnormal is about 4.94e-324. At 323 places the half is 5e-324, so it falls to
    // zero; at 324 places it becomes 5e-324, whose nearest double is the subnormal itself. Twice
    // it, about 9.88e-324, rounds to 1e-323 and reads back as the same double.
    QTest::newRow("smallest subnormal at 323 places") << min_subnormal << 323 << 0.0;
    QTest::newRow("smallest subnormal at 324 places") << min_subnormal << 324 << min_subnormal;
    QTest::newRow("two subnormals at 323 places") << 2 * min_subnormal << 323 << 2 * min_subnormal;
    QTest::newRow("smallest normal at 310 places") << min_normal << 310 << 2.23e-308;
    // The exact expansion of the double 0.1 ends after 55 decimals, so at this many places there
    // is nothing left to round and the value must come back unchanged.
    QTest::newRow("0.1 at 400 places") << 0.1 << 400 << 0.1;
    QTest::newRow("0.1 at 1074 places") << 0.1 << 1074 << 0.1;
    QTest::newRow("0.1 at 5000 places") << 0.1 << 5000 << 0.1;
}

void tst_numbers::round_decimal_cases() {
    QFETCH(double, value);
    QFETCH(int, places);
    QFETCH(double, expected);
    const double got = round_decimal(value, places);
    // QCOMPARE allows doubles a small relative difference, which would hide an error in the last
    // bit.
    QVERIFY2(bits(got) == bits(expected),
             qPrintable("got " + describe(got) + ", expected " + describe(expected)));
}

void tst_numbers::number_text_cases_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("whole number keeps .0") << 10.0 << "10.0";
    QTest::newRow("rounded flow") << 12.346 << "12.346";
    QTest::newRow("half") << 0.5 << "0.5";
    QTest::newRow("negative") << -1.5 << "-1.5";
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("123456.789") << 123456.789 << "123456.789";
    // The rows from here to 1e16 stand on both sides of the two limits where the notation changes.
    QTest::newRow("0.0001 is fixed") << 0.0001 << "0.0001";
    QTest::newRow("just under 0.0001") << 9.999999999999999e-05 << "9.999999999999999e-05";
    QTest::newRow("1e15 is fixed") << 1e15 << "1000000000000000.0";
    QTest::newRow("just under 1e16") << 9999999999999998.0 << "9999999999999998.0";
    QTest::newRow("1e16") << 1e16 << "1e+16";
    QTest::newRow("1.5e-05") << 1.5e-05 << "1.5e-05";
    QTest::newRow("-1.5e-05") << -1.5e-05 << "-1.5e-05";
    QTest::newRow("1e+100") << 1e100 << "1e+100";
    QTest::newRow("1.5e+300") << 1.5e300 << "1.5e+300";
    QTest::newRow("largest double") << max_double << "1.7976931348623157e+308";
    QTest::newRow("-largest double") << -max_double << "-1.7976931348623157e+308";
    QTest::newRow("smallest normal") << min_normal << "2.2250738585072014e-308";
    // Of the one-digit texts that read back, 5e-324 is the nearest to 4.94e-324.
    QTest::newRow("smallest subnormal") << min_subnormal << "5e-324";
    QTest::newRow("two subnormals") << 2 * min_subnormal << "1e-323";
    // Powers of two have a narrower gap below them than above.
    QTest::newRow("2^1023") << std::ldexp(1.0, 1023) << "8.98846567431158e+307";
    // Its exact value is 5.6843418860808014869...e-14. The nearest 16-digit text ends in 801 but
    // lies about 4.9e-30 below, more than half the narrow gap there (3.2e-30), so it would read
    // back as the double beneath. The one ending in 802 lies about 5.1e-30 above, within half the
    // wider upper gap (6.3e-30), and so it is the right answer.
    QTest::newRow("2^-44") << std::ldexp(1.0, -44) << "5.684341886080802e-14";
    QTest::newRow("2^53 + 2") << 9007199254740994.0 << "9007199254740994.0";
    QTest::newRow("nan") << nan_value << "nan";
    QTest::newRow("negative nan") << std::copysign(nan_value, -1.0) << "nan";
    QTest::newRow("inf") << inf << "inf";
    QTest::newRow("-inf") << -inf << "-inf";
}

void tst_numbers::number_text_cases() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(number_text(value), expected);
}

// The flow label's path: a single-precision reading, widened, rounded to 3 places, as text.
void tst_numbers::rounded_flow_text_data() {
    QTest::addColumn<float>("reading");
    QTest::addColumn<QString>("expected");

    // Widening a float is exact, so the rounding is decided by the float's own value: 0.0005f is
    // about 0.00050000002 and goes up, while 1.0005f is about 1.00049996 and goes down.
    QTest::newRow("12.3456 lies above the half") << 12.3456f << "12.346";
    QTest::newRow("12.3455 lies below the half") << 12.3455f << "12.345";
    QTest::newRow("0.0005 lies above the half") << 0.0005f << "0.001";
    QTest::newRow("1.0005 lies below the half") << 1.0005f << "1.0";
    QTest::newRow("-0.0001 keeps its sign") << -0.0001f << "-0.0";
    QTest::newRow("10") << 10.0f << "10.0";
}

void tst_numbers::rounded_flow_text() {
    QFETCH(float, reading);
    QFETCH(QString, expected);
    QCOMPARE(number_text(round_decimal(double(reading), 3)), expected);
}

void tst_numbers::parse_number_cases_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<double>("expected");

    const auto good = [](const char* name, const QString& text, double expected) {
        QTest::newRow(name) << text << true << expected;
    };
    // The 0.0 only fills the column; the test returns before it looks at the expected value of a
    // text that must not parse.
    const auto bad = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0.0;
    };

    good("plain", "12.5", 12.5);
    good("integer", "30", 30.0);
    good("plus sign", "+1", 1.0);
    good("minus sign", "-1", -1.0);
    good("trailing point", "1.", 1.0);
    good("leading point", ".5", 0.5);
    good("signed leading point", "-.5", -0.5);
    good("leading zeros", "000123", 123.0);
    good("zero", "0", 0.0);
    good("negative zero", "-0", -0.0);
    good("negative zero with exponent", "-0.0e10", -0.0);
    good("exponent", "1e5", 1e5);
    good("capital exponent with sign", "1E+5", 1e5);
    good("negative exponent", "1.5e-3", 1.5e-3);
    good("0.1", "0.1", 0.1);
    // 2^53 + 1 lies midway between the doubles 2^53 and 2^53 + 2, and 2^53 + 3 midway between 2^53
    // + 2 and 2^53 + 4. The neighbour with the even mantissa wins, so the first goes down and the
    // second up.
    good("2^53 + 1 ties to even", "9007199254740993", 9007199254740992.0);
    good("2^53 + 3 ties to even", "9007199254740995", 9007199254740996.0);
    good("surrounding white space", " \t12.5\n ", 12.5);
    good("every white space",
         code_points({0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                      0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                      0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000, '7',    0x3000, 0x2029, 0x85,   0x1C}),
         7.0);

    // An underscore is accepted only singly and with a digit on each side; next to a point, a sign
    // position or an e it makes the whole text invalid.
    good("underscore", "1_0", 10.0);
    good("underscores in both parts", "1_000.0_1", 1000.01);
    good("underscore in exponent", "1e1_0", 1e10);
    bad("leading underscore", "_1");
    bad("trailing underscore", "1_");
    bad("double underscore", "1__0");
    bad("underscore before point", "1_.5");
    bad("underscore after point", "1._5");
    bad("underscore after e", "1e_5");
    bad("underscore before e", "1_e5");
    bad("underscore alone", "_");

    // Decimal digits of any script count, even mixed within one number. Characters that merely
    // have a numeric value, such as fractions, superscripts and Roman numerals, do not, and the
    // sign and the exponent letter must be the ASCII ones.
    good("Arabic-Indic digits", QStringLiteral("\u0661\u0662\u0663"), 123.0);
    good("Devanagari with point", QStringLiteral("\u096A.\u096B"), 4.5);
    good("fullwidth digits", QStringLiteral("\uFF11\uFF12"), 12.0);
    good("mathematical bold digits", QStringLiteral("\U0001D7CE.\U0001D7D3"), 0.5);
    good("mixed scripts with exponent", QStringLiteral("1\u0662e\u0663"), 12000.0);
    bad("vulgar fraction", QStringLiteral("\u00BD"));
    bad("superscript two", QStringLiteral("\u00B2"));
    bad("digit then superscript", QStringLiteral("1\u00B2"));
    bad("roman numeral", QStringLiteral("\u216B"));
    bad("fullwidth e", QStringLiteral("1\uFF455"));
    bad("minus sign character", QStringLiteral("\u22121"));
    bad("zero width space", QStringLiteral("\u200B1"));
    bad("byte order mark", QStringLiteral("\uFEFF1"));
    bad("Mongolian vowel separator", QStringLiteral("1\u180E"));
    // The first half of the surrogate pair of a mathematical digit, without its second half.
    bad("lone surrogate", QString(QChar(0xD835)) + "1");

    good("inf", "inf", inf);
    good("-inf", "-inf", -inf);
    good("+inf", "+inf", inf);
    good("INF", "INF", inf);
    good("Infinity", "Infinity", inf);
    good("mixed case infinity", " -iNfInItY ", -inf);
    good("nan", "nan", nan_value);
    good("NaN", "NaN", nan_value);
    good("+NAN", "+NAN", nan_value);
    good("-nan has its sign bit", "-nan", std::copysign(nan_value, -1.0));

    // A number too large or too small is still a number: it gives a signed infinity or a signed
    // zero, not a failure.
    good("1e999", "1e999", inf);
    good("-1e999", "-1e999", -inf);
    // This exponent doesn't fit in 64 bits and the forty-digit ones below not even in 128, so an
    // exponent that wrapped round would show up here.
    good("huge exponent", "1e99999999999999999999", inf);
    good("huge negative exponent", "-1e-99999999999999999999", -0.0);
    good("forty-digit exponent", "1e" + QString(40, '9'), inf);
    good("forty-digit negative exponent", "1e-" + QString(40, '9'), 0.0);
    good("exponent with a thousand leading zeros", "1e" + QString(1000, '0') + "5", 1e5);
    good("zero with huge exponent", "0e99999999999999999999", 0.0);
    good("1e-400", "1e-400", 0.0);
    good("-1e-400", "-1e-400", -0.0);
    good("hundreds of zeros then e-5", "0." + QString(400, '0') + "1e-5", 0.0);
    good("-hundreds of zeros then e-5", "-0." + QString(400, '0') + "1e-5", -0.0);
    // Neither the digits nor the exponent may be judged alone. The 1 stands at decimal place 5000,
    // and with an exponent of 5004 the value is 1e4; in the next row 5002 integer digits and
    // e-5001 give 1.0.
    good("thousands of zeros then e+", "0." + QString(4999, '0') + "1e5004", 1e4);
    good("thousands of integer digits", "1" + QString(5000, '0') + "1e-5001", 1.0);
    good("largest double", "1.7976931348623157e308", max_double);
    good("below the largest midpoint", "1.7976931348623158e308", max_double);
    good("above the largest midpoint", "1.7976931348623159e308", inf);
    good("-above the largest midpoint", "-1.7976931348623159e308", -inf);
    // The largest double has an odd mantissa, so the exact tie goes up, out of the finite range.
    good("largest midpoint ties up", QString::fromStdString(midpoint_above(max_double)), inf);
    good("below the largest midpoint, long",
         QString::fromStdString(below_midpoint(midpoint_above(max_double), 2000)), max_double);
    good("smallest subnormal", "4.9406564584124654e-324", min_subnormal);
    good("just above the lowest midpoint", "2.4703282292062328e-324", min_subnormal);
    good("just below the lowest midpoint", "2.4703282292062327e-324", 0.0);
    // Zero counts as the even neighbour of the smallest subnormal.
    good("lowest midpoint ties to zero", QString::fromStdString(midpoint_above(0.0)), 0.0);
    good("-lowest midpoint ties to zero", QString::fromStdString("-" + midpoint_above(0.0)), -0.0);
    good("past the lowest midpoint at digit 900",
         QString::fromStdString(midpoint_above(0.0) + std::string(200, '0') + "1"), min_subnormal);
    // The longest midpoint of all, 768 significant digits.
    good("midpoint below the smallest normal ties to even",
         QString::fromStdString(midpoint_above(std::nextafter(min_normal, 0.0))), min_normal);
    good("below the midpoint below the smallest normal",
         QString::fromStdString(below_midpoint(midpoint_above(std::nextafter(min_normal, 0.0)), 1)),
         std::nextafter(min_normal, 0.0));
    good("1e-324", "1e-324", 0.0);
    good("2.5e-324", "2.5e-324", min_subnormal);
    good("midpoint above 1 ties to even", "1.00000000000000011102230246251565404236316680908203125",
         1.0);
    // The first 53 digits are an exact tie, so only the final 1, thousands of places later,
    // decides. A parser that cuts off long input must remember that something nonzero was dropped.
    good("past the midpoint above 1 at digit 5000",
         "1.00000000000000011102230246251565404236316680908203125" + QString(5000, '0') + "1",
         1.0000000000000002);
    good("below the midpoint above 1, long",
         "1.00000000000000011102230246251565404236316680908203124" + QString(5000, '9'), 1.0);

    bad("empty", "");
    bad("white space only", " \t\u3000");
    bad("hexadecimal", "0x10");
    bad("hexadecimal float", "0x1p3");
    bad("nan with payload", "nan(1)");
    bad("comma", "1,5");
    bad("exponent without digits", "1e");
    bad("exponent with sign only", "1e+");
    bad("exponent alone", "e5");
    bad("point alone", ".");
    bad("point and exponent", ".e5");
    bad("sign alone", "+");
    bad("minus alone", "-");
    bad("double sign", "--1");
    bad("mixed double sign", "+-1");
    bad("sign before inf twice", "--inf");
    bad("in", "in");
    bad("infinit", "infinit");
    bad("infinityy", "infinityy");
    bad("inf then digit", "inf1");
    bad("digit then inf", "1inf");
    bad("nana", "nana");
    bad("two points", "1.5.");
    bad("internal space", "1 000");
    bad("space after sign", "- 1");
    bad("space before exponent", "1 e5");
    bad("letter", "1a");
}

void tst_numbers::parse_number_cases() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(double, expected);
    const std::optional<double> got = parse_number(text);
    if (!parses) {
        QVERIFY2(!got, qPrintable("parsed as " + describe(got.value_or(0.0))));
        return;
    }
    QVERIFY2(got, "no value");
    QVERIFY2(same_value(*got, expected),
             qPrintable("got " + describe(*got) + ", expected " + describe(expected)));
}

// Two claims about each sample: the text reads back as the same bits, and for finite values it is
// the very text oracle_text builds, so an equally short but less near one fails too.
void tst_numbers::text_round_trips_and_is_shortest() {
    std::mt19937_64 gen(20240601);
    for (int i = 0; i < 300000; ++i) {
        const double x = sample_double(gen);
        if (!checked(i))
            continue;
        const QString text = number_text(x);
        const std::optional<double> back = parse_number(text);
        // Every NaN is written nan, so only its being a NaN survives.
        const bool same = back && (std::isnan(x) ? std::isnan(*back) : bits(*back) == bits(x));
        QVERIFY2(same, qPrintable(describe(x) + " wrote " + text + " which read back as " +
                                  (back ? describe(*back) : QString("nothing"))));
        if (std::isfinite(x)) {
            const QString expected = oracle_text(x);
            QVERIFY2(text == expected, qPrintable(describe(x) + " wrote " + text +
                                                  ", the shortest nearest is " + expected));
        }
    }
}

void tst_numbers::round_decimal_matches_printf() {
    std::mt19937_64 gen(7);
    for (int i = 0; i < 340000; ++i) {
        const double x = sample_double(gen);
        // Mostly the flow rate's 3 places; some anywhere up to past the exact precision.
        const int places = i < 300000 ? 3 : i < 330000 ? int(gen() % 400) : int(gen() % 1200);
        // NaNs are left out because printf and strtod don't carry their payload through, so the
        // oracle couldn't give the bits to expect.
        if (std::isnan(x) || !checked(i))
            continue;
        const double got = round_decimal(x, places);
        const double expected = oracle_round(x, places);
        QVERIFY2(bits(got) == bits(expected),
                 qPrintable(describe(x) + " at " + QString::number(places) + " places gave " +
                            describe(got) + ", expected " + describe(expected)));
    }
}

// Random doubles seldom fall near a half of the last place kept, where a shortcut through the
// scaled value could round the wrong way: the doubles and the widened singles (the sensor's
// flow) nearest to those halves, and a few steps to either side, at the flow's 3 places.
void tst_numbers::round_decimal_near_halves() {
    for (int k = 0; k < 5000; ++k) {
        for (const double magnitude : {1.0, 1013.0}) {
            // k + 0.5 thousandths is a half at 3 places, and multiplying by the odd number 1013
            // keeps it one: for k = 1 the two values are 0.0015 and 1.5195. The larger factor
            // tries the same pattern at up to about 5064.
            const double half = (k + 0.5) / 1000.0 * magnitude;
            double d = half;
            float f = float(half);
            // Three steps down, then seven checks with a step up after each, cover the starting
            // value and three neighbours on either side. The float moves by its own, much wider
            // spacing.
            for (int step = 0; step < 3; ++step) {
                d = std::nextafter(d, 0.0);
                f = std::nextafter(f, 0.0f);
            }
            for (int step = 0; step < 7; ++step) {
                for (const double x : {d, -d, double(f), -double(f)}) {
                    if (!checked(k))
                        continue;
                    const double got = round_decimal(x, 3);
                    const double expected = oracle_round(x, 3);
                    QVERIFY2(bits(got) == bits(expected),
                             qPrintable(describe(x) + " gave " + describe(got) + ", expected " +
                                        describe(expected)));
                }
                d = std::nextafter(d, HUGE_VAL);
                f = std::nextafter(f, HUGE_VALF);
            }
        }
    }
}

// Each case is built twice: text gets the forms only parse_number takes, such as foreign digits,
// underscores and outer white space, while ascii gets the same number plainly for strtod. The two
// must stay equal in value, or the comparison means nothing.
void tst_numbers::parse_matches_strtod() {
    // Zero of each digit set; the last two lie outside the Basic Multilingual Plane.
    const uint zeros[] = {'0', 0x0660, 0x06F0, 0x0966, 0x0E50, 0xFF10, 0x1D7CE, 0x1E950};
    const uint spaces[] = {' ', '\t', 0xA0, 0x2007, 0x3000};
    std::mt19937_64 gen(99);
    for (int i = 0; i < 200000; ++i) {
        std::vector<uint> text;
        std::string ascii;
        const auto put = [&](char c) {
            text.push_back(uchar(c));
            ascii += c;
        };
        const auto put_digits = [&](int count) {
            for (int k = 0; k < count; ++k) {
                // Never before the first digit of a run, so the underscore always stands between
                // two digits, as the grammar asks.
                if (k > 0 && gen() % 10 == 0)
                    text.push_back('_');
                const int d = int(gen() % 10);
                // Seven digits in eight are ASCII; the others take a random set, whose digits
                // follow its zero in order, so adding d gives the right character.
                text.push_back(zeros[gen() % 8 == 0 ? gen() % 8 : 0] + uint(d));
                ascii += char('0' + d);
            }
        };
        if (gen() % 4 == 0)
            text.push_back(spaces[gen() % 5]);
        if (gen() % 3 == 0)
            put(gen() % 2 ? '-' : '+');
        // Now and then a mantissa long enough to need the truncated tail.
        const int long_run = gen() % 50 == 0 ? 900 : 0;
        const int int_digits = int(gen() % 22) + long_run;
        put_digits(int_digits);
        // Without integer digits a point and at least one decimal are forced, since a point alone
        // doesn't parse. With them the decimals may be missing, which gives texts like "1.".
        if (int_digits == 0 || gen() % 2) {
            put('.');
            put_digits(int(gen() % 22) + (int_digits == 0 ? 1 : 0));
        }
        if (gen() % 2) {
            put(gen() % 2 ? 'e' : 'E');
            if (gen() % 2)
                put(gen() % 2 ? '-' : '+');
            // Up to 699 with either sign, so results also overflow to infinity and underflow to
            // zero.
            const std::string exponent = std::to_string(gen() % 700);
            for (char c : exponent)
                put(c);
        }
        if (gen() % 4 == 0)
            text.push_back(spaces[gen() % 5]);

        if (!checked(i))
            continue;
        const QString qtext = QString::fromUcs4(text.data(), int(text.size()));
        const double expected = std::strtod(ascii.c_str(), nullptr);
        const std::optional<double> got = parse_number(qtext);
        QVERIFY2(got && bits(*got) == bits(expected),
                 qPrintable(qtext.left(80) + " gave " +
                            (got ? describe(*got) : QString("nothing")) + ", expected " +
                            describe(expected)));
    }
}

void tst_numbers::parse_rounds_midpoints_to_even() {
    std::mt19937_64 gen(5);
    for (int i = 0; i < 5000; ++i) {
        // midpoint_above takes no negative values, and its decimal strings have no place for a
        // sign. Zero may stay: its midpoint is half the smallest subnormal.
        const double x = std::fabs(sample_double(gen));
        if (!std::isfinite(x))
            continue;
        const std::size_t tail_zeros = std::size_t(gen() % 1500);
        const int below_digits = int(gen() % 1500);
        if (!checked(i))
            continue;
        const double up = std::nextafter(x, inf);
        const std::string mid = midpoint_above(x);
        // Neighbouring doubles differ by one in their bits, so just one of them has a lowest bit
        // of 0, and that one takes the tie. This holds at the top too, where up is infinity.
        const double even = (bits(x) & 1) ? up : x;
        const std::string tail = std::string(tail_zeros, '0') + "1";
        const struct {
            std::string text;
            double expected;
        } cases[] = {{mid, even}, {mid + tail, up}, {below_midpoint(mid, below_digits), x}};
        // The exact midpoint goes to the even side, a 1 after up to 1499 further zeros tips it up,
        // and a text just short of it falls back to x.
        for (const auto& c : cases) {
            const std::optional<double> got = parse_number(QString::fromStdString(c.text));
            QVERIFY2(got && bits(*got) == bits(c.expected),
                     qPrintable("near the midpoint above " + describe(x) + " gave " +
                                (got ? describe(*got) : QString("nothing")) + ", expected " +
                                describe(c.expected)));
        }
    }
}

PELORIN_TEST_APPLESS_MAIN(tst_numbers)
#include "tst_numbers.moc"
