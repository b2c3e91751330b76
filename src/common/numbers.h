#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Rounds to `places` decimals (places >= 0) from the exact binary value, ties to even, and
// returns the double nearest to the rounded decimal. The sign survives (-0.0001 -> -0.0);
// nan and the infinities come back unchanged.
double round_decimal(double value, int places);

// The shortest text that reads back to the same double, in fixed notation for zero and for
// magnitudes in [1e-4, 1e16) (always with a point: 10.0, -0.0), otherwise in exponent
// notation (1e+16, 1.5e-05); nan, inf and -inf for the others.
QString number_text(double value);

// Appends the same text as number_text, as ASCII bytes and without a temporary string: the CSV
// writer calls it twice for each of millions of rows.
void append_number_text(QByteArray& out, double value);

// Parses the text of a number field: surrounding white space, an optional sign, then a decimal
// number (single underscores between digits allowed, any script's decimal digits) or one of
// inf, infinity, nan in any letter case. The nearest double to the decimal; one too large reads as
// infinite and one too small as zero, both with the text's sign. No value for any other text.
std::optional<double> parse_number(const QString& text);
