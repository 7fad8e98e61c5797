/*
 * Formats doubles with a fixed number of fraction digits, rounding halves away from zero on the
 * exact decimal value rather than on a printed approximation. It also rounds doubles to integers
 * the same way. Non-finite values come out as NaN, Infinity or -Infinity.
 */
#include "core/pc_number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

QString PcNumberFormat::toFixed(double value, int fractionDigits)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The digit count is clamped to the range 0 to 100.
    fractionDigits = std::clamp(fractionDigits, 0, 100);

    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);

    // Every double has a finite decimal expansion of at most 1074 fraction digits: print it
    // exactly, then round the decimal string by hand so ties go away from zero.
    std::string exact(1500, '\0');
    // 1100 fraction digits cover the 1074 a double can need; with at most 309 integer digits, the
    // output fits the 1500-byte buffer.
    const auto result = std::to_chars(exact.data(), exact.data() + exact.size(), magnitude, std::chars_format::fixed, 1100);
    exact.resize(static_cast<size_t>(result.ptr - exact.data()));

    const size_t point = exact.find('.');
    std::string integerPart = exact.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : exact.substr(point + 1);
    // Padding to fractionDigits + 1 digits guarantees that the rounding digit read below exists.
    if (fraction.size() < static_cast<size_t>(fractionDigits) + 1)
        fraction.append(static_cast<size_t>(fractionDigits) + 1 - fraction.size(), '0');

    std::string digits = integerPart + fraction.substr(0, static_cast<size_t>(fractionDigits));
    // Rounding depends only on the first dropped digit, since the expansion is exact. For 0.125
    // with 2 digits, digits is "012" and the dropped digit is '5', giving "013", which prints as
    // 0.13.
    if (fraction[static_cast<size_t>(fractionDigits)] >= '5') {
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9') {
            digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        // A carry through all nines adds a digit: 99.5 with 0 digits turns "99" into "00" and then
        // into "100".
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[static_cast<size_t>(i)];
    }

    const size_t integerDigits = digits.size() - static_cast<size_t>(fractionDigits);
    std::string text = digits.substr(0, integerDigits);
    if (fractionDigits > 0)
        text += '.' + digits.substr(integerDigits);
    if (negative)
        text.insert(text.begin(), '-');
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

qint64 PcNumberFormat::roundHalfAwayFromZero(double value)
{
    // llround sends halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<qint64>(std::llround(value));
}
