#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

// Helpers shared by the offscreen widget suites.
namespace GuiTestSupport {

// The folder next to the test binary that collects pictures for review; made on first use.
inline QString screenshotDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");
    QDir().mkpath(dir);
    return dir;
}

inline QString labelText(const QWidget &root, const QString &name)
{
    const auto *label = root.findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

inline QString labelText(const QWidget &root, const char *name)
{
    return labelText(root, QString::fromLatin1(name));
}

// The first Hangul syllable of the label's text that its font cannot draw.
inline std::optional<QChar> hangulWithoutGlyph(const QLabel &label)
{
    const QFontMetrics metrics(label.font());
    for (const QChar ch : label.text()) {
        if (ch.unicode() >= 0xAC00 && ch.unicode() <= 0xD7A3 && !metrics.inFont(ch))
            return ch;
    }
    return std::nullopt;
}

// Every visible label in `root` whose Hangul has no glyph in its font.
inline QStringList labelsWithoutGlyphs(const QWidget &root)
{
    QStringList missing;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&root) && hangulWithoutGlyph(*label))
            missing << label->text();
    }
    return missing;
}

} // namespace GuiTestSupport
