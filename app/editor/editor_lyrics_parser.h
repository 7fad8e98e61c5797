#pragma once

#include "editor/lrc_line.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads pasted lyrics: LRC time tags ("[01:05.50] text") or plain lines, and lays the lines out in
// time. Pure: the editor turns the timings into text clips with its ids and text style.
class EditorLyricsParser
{
public:
    enum class Mode {
        empty,   // nothing but white space
        noLines, // plain lyrics that were only section headers
        lrc,     // at least one tagged line: untagged lines are ignored
        plain,   // spread evenly over the project
    };

    struct Timing
    {
        double startMs = 0;
        double endMs = 0;
        QString text;

        bool operator==(const Timing &) const = default;
    };

    struct Layout
    {
        Mode mode = Mode::empty;
        QList<Timing> lines;
    };

    // The input trimmed, split at line breaks, every line trimmed, empty lines dropped.
    static QStringList _inputLines(const QString &input);
    // A tagged line with text; nothing for an untagged line or a tag without text.
    static std::optional<LrcLine> _parseLrcLine(const QString &line);
    // "[Verse 1]", "[pre-chorus]", ...: a section header of plain lyrics (any letter case).
    static bool _isSectionHeader(const QString &line);
    // The lines of plain lyrics without the section headers.
    static QStringList _plainLyricLines(const QString &input);

    // Where every line goes. `projectDurationMs` is the project's length before the lines are placed.
    static Layout _layoutLyrics(const QString &input, double projectDurationMs);

    // The toast after placing (or refusing) lyrics.
    static QString _layoutToast(const Layout &layout);

    static constexpr double kLrcLastLineMs = 3000;
    static constexpr double kLrcMinimumMs = 700;
    static constexpr double kPlainLineMs = 3000;
};
