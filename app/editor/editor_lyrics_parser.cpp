/*
 * Turns pasted lyrics into timed lines. Input is split into trimmed, non-blank lines. If any line
 * carries an LRC time tag, only tagged lines are used, timed by their tags; otherwise section
 * headers are dropped and the remaining lines share the project length evenly. The resulting
 * Layout's mode also picks the toast text.
 */
#include "editor/editor_lyrics_parser.h"

#include <QRegularExpression>

#include <algorithm>

QStringList EditorLyricsParser::_inputLines(const QString &input)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    QStringList lines;
    // The whole input is trimmed before splitting, and lines that are blank after trimming are
    // dropped, so "a", an empty line and " b " give two lines.
    const QStringList raw = input.trimmed().split(lineBreak);
    for (const QString &line : raw) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

std::optional<LrcLine> EditorLyricsParser::_parseLrcLine(const QString &line)
{
    // ASCII digits only: a tag of other scripts' digits is lyric text, not a time.
    static const QRegularExpression tag(QStringLiteral("^\\[([0-9]{1,2}):([0-9]{1,2})(?:[.:]([0-9]{1,3}))?\\]\\s*(.*)$"));
    const QRegularExpressionMatch match = tag.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const QString text = match.captured(4).trimmed();
    // A tag with no text after it is skipped rather than placed as an empty line.
    if (text.isEmpty())
        return std::nullopt;
    const QString fraction = match.captured(3);
    // One digit counts tenths, two hundredths, three milliseconds.
    static constexpr int kFractionScale[] = {0, 100, 10, 1};
    // Fraction digits are scaled by their count: [01:02.5] gives 60000 + 2000 + 500 = 62500 ms,
    // .05 gives 50 ms and .123 gives 123 ms.
    const double fractionMs = fraction.isEmpty() ? 0 : fraction.toInt() * kFractionScale[fraction.size()];
    const double timeMs = match.captured(1).toInt() * 60000.0 + match.captured(2).toInt() * 1000.0 + fractionMs;
    return LrcLine{timeMs, text};
}

bool EditorLyricsParser::_isSectionHeader(const QString &line)
{
    // Matches a line that starts with a bracket and one of these words in any case, such as
    // [Chorus 2]; the closing bracket must end the line.
    static const QRegularExpression header(QStringLiteral("^\\[(verse|chorus|hook|bridge|intro|outro|pre-chorus).*?\\]$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return header.match(line).hasMatch();
}

QStringList EditorLyricsParser::_plainLyricLines(const QString &input)
{
    QStringList lines = _inputLines(input);
    lines.removeIf([](const QString &line) { return _isSectionHeader(line); });
    return lines;
}

EditorLyricsParser::Layout EditorLyricsParser::_layoutLyrics(const QString &input, double projectDurationMs)
{
    Layout layout;
    const QStringList lines = _inputLines(input);
    // Blank input returns the layout with its default mode and no lines.
    if (lines.isEmpty())
        return layout;

    QList<LrcLine> tagged;
    for (const QString &line : lines) {
        if (const std::optional<LrcLine> lrc = _parseLrcLine(line))
            tagged.append(*lrc);
    }
    // Untagged lines are dropped in this mode; the stable sort keeps the input order of lines with
    // equal times.
    if (!tagged.isEmpty()) {
        layout.mode = Mode::lrc;
        std::stable_sort(tagged.begin(), tagged.end(),
                         [](const LrcLine &a, const LrcLine &b) { return a.timeMs < b.timeMs; });
        for (qsizetype j = 0; j < tagged.size(); ++j) {
            const LrcLine &line = tagged.at(j);
            // Each line ends where the next begins; the last runs to the project's end or
            // kLrcLastLineMs past its start, whichever is later. kLrcMinimumMs gives every line a
            // minimum length, so lines with equal times overlap instead of having none.
            const double end = j + 1 < tagged.size() ? tagged.at(j + 1).timeMs
                                                     : std::max(line.timeMs + kLrcLastLineMs, projectDurationMs);
            layout.lines.append(Timing{line.timeMs, std::max(line.timeMs + kLrcMinimumMs, end), line.text});
        }
        return layout;
    }

    QStringList plain = lines;
    plain.removeIf([](const QString &line) { return _isSectionHeader(line); });
    if (plain.isEmpty()) {
        layout.mode = Mode::noLines;
        return layout;
    }
    layout.mode = Mode::plain;
    const auto n = static_cast<double>(plain.size());
    // Lines get equal shares of the project length, stretched so each gets at least kPlainLineMs:
    // a 120000 ms project with 4 lines gives 0-30000, 30000-60000 and so on, when 30000 is at
    // least kPlainLineMs.
    const double total = std::max(projectDurationMs, kPlainLineMs * n);
    for (qsizetype j = 0; j < plain.size(); ++j) {
        const auto index = static_cast<double>(j);
        layout.lines.append(Timing{total / n * index, total / n * (index + 1), plain.at(j)});
    }
    return layout;
}

QString EditorLyricsParser::_layoutToast(const Layout &layout)
{
    switch (layout.mode) {
    case Mode::empty:
        return QStringLiteral("가사를 먼저 붙여넣어 주세요.");
    case Mode::noLines:
        return QStringLiteral("사용할 가사 줄이 없어요.");
    case Mode::lrc:
        return QStringLiteral("LRC 시간으로 가사 %1줄을 배치했어요.").arg(layout.lines.size());
    case Mode::plain:
        return QStringLiteral("음악 길이에 맞춰 가사 %1줄을 자동 배치했어요.").arg(layout.lines.size());
    }
    // Reached only for a mode value outside the enumerators.
    return {};
}
