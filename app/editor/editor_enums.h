#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The editor's enumerations. Values stay in declaration order: placing a clip picks its default
// transitions by position, and the project file spells each value by its name below.
enum class VisualType { image, video };
enum class ClipTransition { none, fade, zoomIn, zoomOut, slideLeft, slideRight, slideUp, slideDown, spin, flash, colorPulse };
enum class TextAnimation { none, fade, slideUp, slideLeft, zoom, bounce, typewriter, glow, pulse };
enum class ProjectRatio { shorts916, youtube169 };
enum class EditorExportPreset { fullHd, uhd4k };
enum class TimelineSelectionType { none, text, visual, audio };

// Names of the enumeration values (as the project file writes them) and the inspector's labels.
class EditorEnums
{
public:
    static const QStringList &visualTypeNames();
    static const QStringList &clipTransitionNames();
    static const QStringList &textAnimationNames();
    static const QStringList &projectRatioNames();
    static const QStringList &exportPresetNames();
    static const QStringList &selectionTypeNames();

    template <typename Enum>
    static QString name(Enum value, const QStringList &names)
    {
        return names.value(static_cast<int>(value));
    }

    // The value named `name` in `names`, or nothing for an unknown name.
    template <typename Enum>
    static std::optional<Enum> fromName(const QString &name, const QStringList &names)
    {
        const qsizetype index = names.indexOf(name);
        if (index < 0)
            return std::nullopt;
        return static_cast<Enum>(index);
    }

    // All transitions in declaration order.
    static const QList<ClipTransition> &clipTransitions();
    // The inspector's label of a transition ("페이드 인·아웃", ...).
    static QString transitionLabel(ClipTransition transition);
};
