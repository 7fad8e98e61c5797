#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// What the task overlay shows: a long-running task's headline, text, file counts and the progress
// of the current file. The default value is the hidden state.
struct PcTaskOverlayState
{
    bool visible = false;
    QString title;
    QString message;
    int done = 0;
    int total = 0;
    std::optional<QString> stage;
    std::optional<double> progress;

    static PcTaskOverlayState hidden() { return {}; }

    friend bool operator==(const PcTaskOverlayState &, const PcTaskOverlayState &) = default;
};

Q_DECLARE_METATYPE(PcTaskOverlayState)
