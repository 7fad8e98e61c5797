/*
 * Maps each grid density to its label, column count, cell spacing and cell shape; any value other
 * than five gets the ten-column numbers.
 */
#include "cloud/cloud_grid_mode.h"

QString CloudGridModeInfo::label(CloudGridMode mode)
{
    return mode == CloudGridMode::five ? QStringLiteral("5개") : QStringLiteral("10개");
}

int CloudGridModeInfo::columns(CloudGridMode mode)
{
    return mode == CloudGridMode::five ? 5 : 10;
}

int CloudGridModeInfo::spacing(CloudGridMode mode)
{
    return mode == CloudGridMode::five ? 6 : 3;
}

double CloudGridModeInfo::aspectRatio(CloudGridMode mode)
{
    return mode == CloudGridMode::five ? 1.12 : 0.92;
}
