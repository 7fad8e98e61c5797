/*
 * Holds the fixed name list of each editor enumeration, plus the ordered transition list and its
 * inspector labels. Each list is a function-local static, built on first call and returned by
 * reference, so callers may keep the reference. EditorEnums::name and fromName index these lists
 * by the enumerator's integer value, so each name must sit at its enumerator's position. For
 * example, textAnimationNames()[2] is "slideUp" because TextAnimation::slideUp is 2. Adding an
 * enumerator means adding its name at the same position.
 */
#include "editor/editor_enums.h"

const QStringList &EditorEnums::visualTypeNames()
{
    static const QStringList names{QStringLiteral("image"), QStringLiteral("video")};
    return names;
}

const QStringList &EditorEnums::clipTransitionNames()
{
    // Eleven names, one per ClipTransition enumerator in declaration order; a name written here is
    // what fromName accepts when reading a project.
    static const QStringList names{QStringLiteral("none"),       QStringLiteral("fade"),      QStringLiteral("zoomIn"),
                                   QStringLiteral("zoomOut"),    QStringLiteral("slideLeft"), QStringLiteral("slideRight"),
                                   QStringLiteral("slideUp"),    QStringLiteral("slideDown"), QStringLiteral("spin"),
                                   QStringLiteral("flash"),      QStringLiteral("colorPulse")};
    return names;
}

const QStringList &EditorEnums::textAnimationNames()
{
    // Nine names, matching the nine TextAnimation enumerators; the effects page also builds its
    // tile object names from these.
    static const QStringList names{QStringLiteral("none"),   QStringLiteral("fade"),       QStringLiteral("slideUp"),
                                   QStringLiteral("slideLeft"), QStringLiteral("zoom"),    QStringLiteral("bounce"),
                                   QStringLiteral("typewriter"), QStringLiteral("glow"),   QStringLiteral("pulse")};
    return names;
}

const QStringList &EditorEnums::projectRatioNames()
{
    static const QStringList names{QStringLiteral("shorts916"), QStringLiteral("youtube169")};
    return names;
}

const QStringList &EditorEnums::exportPresetNames()
{
    static const QStringList names{QStringLiteral("fullHd"), QStringLiteral("uhd4k")};
    return names;
}

const QStringList &EditorEnums::selectionTypeNames()
{
    static const QStringList names{QStringLiteral("none"), QStringLiteral("text"), QStringLiteral("visual"),
                                   QStringLiteral("audio")};
    return names;
}

const QList<ClipTransition> &EditorEnums::clipTransitions()
{
    // Same order as clipTransitionNames(), so position i in both lists refers to the same
    // transition.
    static const QList<ClipTransition> values{
        ClipTransition::none,      ClipTransition::fade,       ClipTransition::zoomIn,  ClipTransition::zoomOut,
        ClipTransition::slideLeft, ClipTransition::slideRight, ClipTransition::slideUp, ClipTransition::slideDown,
        ClipTransition::spin,      ClipTransition::flash,      ClipTransition::colorPulse};
    return values;
}

QString EditorEnums::transitionLabel(ClipTransition transition)
{
    // Every enumerator has a case, so the switch returns for any declared value.
    switch (transition) {
    case ClipTransition::none:
        return QStringLiteral("없음");
    case ClipTransition::fade:
        return QStringLiteral("페이드 인·아웃");
    case ClipTransition::zoomIn:
        return QStringLiteral("줌 인");
    case ClipTransition::zoomOut:
        return QStringLiteral("줌 아웃");
    case ClipTransition::slideLeft:
        return QStringLiteral("왼쪽 슬라이드");
    case ClipTransition::slideRight:
        return QStringLiteral("오른쪽 슬라이드");
    case ClipTransition::slideUp:
        return QStringLiteral("위로 슬라이드");
    case ClipTransition::slideDown:
        return QStringLiteral("아래로 슬라이드");
    case ClipTransition::spin:
        return QStringLiteral("스핀");
    case ClipTransition::flash:
        return QStringLiteral("플래시");
    case ClipTransition::colorPulse:
        return QStringLiteral("컬러 펄스");
    }
    // Reached only for an integer cast to ClipTransition outside the declared range; that value
    // gets an empty label.
    return QString();
}
