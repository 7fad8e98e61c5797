/*
 * Supplies the text inspector's fixed choices: a colour list, an animation list, and a Korean
 * display label and an icon name for each animation. Both lists are function-local statics built
 * on first call and returned by reference, so callers may keep the reference. Labels and icons are
 * looked up on each call by a switch over the enum.
 */
#include "editor/editor_text_palette.h"

const QList<quint32> &EditorTextPalette::colors()
{
    // A caller's button index maps straight to a position in this list, so reordering it reorders
    // the row.
    static const QList<quint32> list{0xffffffff, 0xffffd166, 0xffff7a7a, 0xff79d7ff, 0xffb9ffb0, 0xffd2a8ff};
    return list;
}

const QList<TextAnimation> &EditorTextPalette::animations()
{
    // Position here is the grid's order. Each entry needs a case in both animationLabel and
    // animationIcon, or it shows an empty string.
    static const QList<TextAnimation> list{TextAnimation::none,      TextAnimation::fade,   TextAnimation::slideUp,
                                           TextAnimation::slideLeft, TextAnimation::zoom,   TextAnimation::bounce,
                                           TextAnimation::typewriter, TextAnimation::glow,  TextAnimation::pulse};
    return list;
}

QString EditorTextPalette::animationLabel(TextAnimation animation)
{
    switch (animation) {
    case TextAnimation::none:
        return QStringLiteral("없음");
    case TextAnimation::fade:
        return QStringLiteral("페이드");
    case TextAnimation::slideUp:
        return QStringLiteral("아래에서 위로");
    case TextAnimation::slideLeft:
        return QStringLiteral("오른쪽에서 왼쪽");
    case TextAnimation::zoom:
        return QStringLiteral("줌 인");
    case TextAnimation::bounce:
        return QStringLiteral("팝 바운스");
    case TextAnimation::typewriter:
        return QStringLiteral("타자기");
    case TextAnimation::glow:
        return QStringLiteral("네온 글로우");
    case TextAnimation::pulse:
        return QStringLiteral("박자 펄스");
    }
    // Reached only for a value that matches none of the cases above, such as a cast integer. The
    // caller then gets an empty label.
    return {};
}

QString EditorTextPalette::animationIcon(TextAnimation animation)
{
    switch (animation) {
    case TextAnimation::none:
        return QStringLiteral("horizontal_rule");
    case TextAnimation::fade:
        return QStringLiteral("opacity");
    case TextAnimation::slideUp:
        return QStringLiteral("arrow_upward");
    case TextAnimation::slideLeft:
        return QStringLiteral("arrow_back");
    case TextAnimation::zoom:
        return QStringLiteral("zoom_in");
    case TextAnimation::bounce:
        return QStringLiteral("sports_basketball");
    case TextAnimation::typewriter:
        return QStringLiteral("keyboard");
    case TextAnimation::glow:
        return QStringLiteral("auto_awesome");
    case TextAnimation::pulse:
        return QStringLiteral("favorite");
    }
    // As with the label, an unmatched value yields an empty icon name.
    return {};
}
