#pragma once

#include <QString>

class PcNumberFormat
{
public:
    // Fixed decimals computed from the exact binary value, ties away from zero; the sign of a
    // negative value (negative zero included) is kept, so -0.0 with 3 digits is "-0.000".
    static QString toFixed(double value, int fractionDigits);

    // Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
    static qint64 roundHalfAwayFromZero(double value);
};
