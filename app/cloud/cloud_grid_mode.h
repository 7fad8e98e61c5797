#pragma once

#include <QString>

// Grid density of the library; lives only in memory.
enum class CloudGridMode { five, ten };

class CloudGridModeInfo
{
public:
    // "5개" / "10개".
    static QString label(CloudGridMode mode);
    static int columns(CloudGridMode mode);
    // Logical pixels between cells, in both directions.
    static int spacing(CloudGridMode mode);
    // Cell width divided by cell height.
    static double aspectRatio(CloudGridMode mode);
    // Whether cards are drawn compact (the ten-column mode).
    static bool compact(CloudGridMode mode) { return mode == CloudGridMode::ten; }
};
