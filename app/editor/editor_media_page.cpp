/*
 * Builds the inspector page that edits the selected visual clip and the project's picture
 * adjustments, and copies the project's current values back into its widgets. The constructor
 * creates every control once and connects each one's signal straight to an EditorController setter
 * or operation, so the page itself never writes to the project. refresh() reads the controller's
 * project and updates the file name, the checked tile, the out-transition entry and every slider's
 * range, and hides the clip controls when no visual is selected. The tiles and the drop-down
 * entries are built in the order of EditorEnums::clipTransitions(), and both map an index back to
 * a transition through that same order.
 */
#include "editor/editor_media_page.h"

#include "core/pc_coroutine.h"
#include "editor/editor_controller.h"
#include "editor/editor_enums.h"
#include "editor/editor_inspector_ranges.h"
#include "editor/editor_inspector_slider.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A bold heading label created without a parent; the layout it is added to reparents it to the
// page.
QLabel *sectionTitle(const QString &text)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 800;"));
    return label;
}

// The icon of each transition as the tiles and the drop-down show it.
QString transitionIcon(ClipTransition transition)
{
    switch (transition) {
    case ClipTransition::none: return QStringLiteral("―");
    case ClipTransition::fade: return QStringLiteral("◌");
    case ClipTransition::zoomIn: return QStringLiteral("⊕");
    case ClipTransition::zoomOut: return QStringLiteral("⊖");
    case ClipTransition::slideLeft: return QStringLiteral("←");
    case ClipTransition::slideRight: return QStringLiteral("→");
    case ClipTransition::slideUp: return QStringLiteral("↑");
    case ClipTransition::slideDown: return QStringLiteral("↓");
    case ClipTransition::spin: return QStringLiteral("↻");
    case ClipTransition::flash: return QStringLiteral("ϟ");
    case ClipTransition::colorPulse: return QStringLiteral("◐");
    }
    // Reached only for a value outside the listed enumerators; such a transition is shown with no
    // icon.
    return {};
}

} // namespace

EditorMediaPage::EditorMediaPage(EditorController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("editorMediaPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 4, 8);
    layout->setSpacing(8);
    layout->addWidget(sectionTitle(QStringLiteral("미디어 조정")));
    m_fileName = new QLabel;
    m_fileName->setObjectName(QStringLiteral("mediaFileName"));
    m_fileName->setWordWrap(true);
    m_fileName->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(m_fileName);

    // Everything that needs a selected clip lives in this one container, so refresh() can hide or
    // show it with a single call.
    m_clipControls = new QWidget;
    m_clipControls->setObjectName(QStringLiteral("clipControls"));
    auto *clip = new QVBoxLayout(m_clipControls);
    clip->setContentsMargins(0, 0, 0, 0);
    auto *tiles = new QGridLayout;
    tiles->setSpacing(6);
    // The tiles here and the drop-down below are built from this list in this order, and refresh()
    // and the drop-down's handler rely on index i meaning transitions.at(i).
    const QList<ClipTransition> &transitions = EditorEnums::clipTransitions();
    for (int i = 0; i < transitions.size(); ++i) {
        const ClipTransition transition = transitions.at(i);
        auto *tile = new QPushButton(transitionIcon(transition) + QStringLiteral("  ")
                                     + EditorEnums::transitionLabel(transition));
        tile->setObjectName(QStringLiteral("transitionTile_") + EditorEnums::name(transition, EditorEnums::clipTransitionNames()));
        tile->setCheckable(true);
        // A click only asks the controller to change the clip; which tile shows as checked is set
        // by refresh(), which checks only the tile of the clip's in-transition.
        connect(tile, &QPushButton::clicked, this,
                [this, transition] { m_controller._setSelectedClipTransition(transition); });
        // Two tiles per row: tile i goes to row i / 2, column i % 2, so the fifth transition (i =
        // 4) lands at row 2, column 0.
        tiles->addWidget(tile, i / 2, i % 2);
        m_transitionTiles.append(tile);
    }
    clip->addLayout(tiles);
    // One seconds formatter shared by every time slider on the page.
    const auto seconds = [](double value) { return EditorInspectorRanges::_durationLabel(value); };
    m_inDuration = new EditorInspectorSlider(QStringLiteral("인 효과 시간"), 0.01, seconds);
    m_inDuration->setObjectName(QStringLiteral("inDurationSlider"));
    connect(m_inDuration, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._setSelectedTransitionDuration(value); });
    clip->addWidget(m_inDuration);
    auto *outLabel = new QLabel(QStringLiteral("클립 아웃 효과"));
    outLabel->setStyleSheet(QStringLiteral("color: #C9C3BA; font-size: 9pt;"));
    clip->addWidget(outLabel);
    m_outTransition = new QComboBox;
    m_outTransition->setObjectName(QStringLiteral("outTransition"));
    for (const ClipTransition transition : transitions)
        m_outTransition->addItem(transitionIcon(transition) + QStringLiteral("  ") + EditorEnums::transitionLabel(transition));
    // QList::value() gives a default-constructed transition instead of reading out of range when
    // the index is -1; refresh() blocks this signal, so it reaches the controller only when the
    // user picks an entry.
    connect(m_outTransition, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_controller._setSelectedClipOutTransition(EditorEnums::clipTransitions().value(index));
    });
    clip->addWidget(m_outTransition);
    m_outDuration = new EditorInspectorSlider(QStringLiteral("아웃 효과 시간"), 0.01, seconds);
    m_outDuration->setObjectName(QStringLiteral("outDurationSlider"));
    connect(m_outDuration, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._setSelectedOutTransitionDuration(value); });
    clip->addWidget(m_outDuration);
    m_strength = new EditorInspectorSlider(QStringLiteral("효과 강도"), 1,
                                           [](double value) { return QStringLiteral("%1%").arg(std::lround(value)); });
    m_strength->setObjectName(QStringLiteral("strengthSlider"));
    connect(m_strength, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._setSelectedEffectStrength(value); });
    clip->addWidget(m_strength);
    // No label yet: refresh() names it by clip type, as a video's length or a photo's display
    // time.
    m_duration = new EditorInspectorSlider(QString(), 0.1, seconds);
    m_duration->setObjectName(QStringLiteral("durationSlider"));
    connect(m_duration, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._changeSelectedDuration(value); });
    clip->addWidget(m_duration);
    m_trimStart = new EditorInspectorSlider(QStringLiteral("영상 시작 위치"), 0.1, seconds);
    m_trimStart->setObjectName(QStringLiteral("trimStartSlider"));
    connect(m_trimStart, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._changeVideoTrimStart(value); });
    clip->addWidget(m_trimStart);
    m_trimEnd = new EditorInspectorSlider(QStringLiteral("영상 끝 위치"), 0.1, seconds);
    m_trimEnd->setObjectName(QStringLiteral("trimEndSlider"));
    connect(m_trimEnd, &EditorInspectorSlider::valueChanged, this,
            [this](double value) { m_controller._changeVideoTrimEnd(value); });
    clip->addWidget(m_trimEnd);

    auto *order = new QHBoxLayout;
    auto *forward = new QPushButton(QStringLiteral("앞으로"));
    forward->setObjectName(QStringLiteral("moveForwardButton"));
    connect(forward, &QPushButton::clicked, this,
            [this] { pcDetach(m_controller._moveSelectedVisual(-1), QStringLiteral("EDITOR ORDER")); });
    auto *backward = new QPushButton(QStringLiteral("뒤로"));
    backward->setObjectName(QStringLiteral("moveBackwardButton"));
    connect(backward, &QPushButton::clicked, this,
            [this] { pcDetach(m_controller._moveSelectedVisual(1), QStringLiteral("EDITOR ORDER")); });
    order->addWidget(forward);
    order->addWidget(backward);
    clip->addLayout(order);
    auto *automatic = new QPushButton(QStringLiteral("자동 다양하게"));
    automatic->setObjectName(QStringLiteral("automaticTransitionsButton"));
    connect(automatic, &QPushButton::clicked, this, [this] { m_controller._applyAutomaticClipTransitions(); });
    clip->addWidget(automatic);
    auto *remove = new QPushButton(QStringLiteral("선택 파일 삭제"));
    remove->setObjectName(QStringLiteral("removeSelectedVisualButton"));
    connect(remove, &QPushButton::clicked, this,
            [this] { pcDetach(m_controller._removeSelectedVisual(), QStringLiteral("EDITOR REMOVE")); });
    clip->addWidget(remove);
    layout->addWidget(m_clipControls);

    const auto adjustment = [](double value) { return EditorInspectorRanges::_adjustmentLabel(value); };
    // Captures the layout and the label formatter by reference, which is valid only because it
    // runs inside the constructor; the slot lambda it connects captures `this` and the
    // member-function pointer by value, since it outlives the constructor.
    const auto makeAdjustment = [&](const QString &label, const QString &name, void (EditorController::*set)(double)) {
        auto *slider = new EditorInspectorSlider(label, 0.1, adjustment);
        slider->setObjectName(name);
        connect(slider, &EditorInspectorSlider::valueChanged, this,
                [this, set](double value) { (m_controller.*set)(value); });
        layout->addWidget(slider);
        return slider;
    };
    m_brightness = makeAdjustment(QStringLiteral("밝기"), QStringLiteral("brightnessSlider"), &EditorController::_setBrightness);
    m_saturation = makeAdjustment(QStringLiteral("채도"), QStringLiteral("saturationSlider"), &EditorController::_setSaturation);
    m_contrast = makeAdjustment(QStringLiteral("대비"), QStringLiteral("contrastSlider"), &EditorController::_setContrast);
    m_warmth = makeAdjustment(QStringLiteral("따뜻함"), QStringLiteral("warmthSlider"), &EditorController::_setWarmth);
    m_opacity = makeAdjustment(QStringLiteral("불투명도"), QStringLiteral("opacitySlider"), &EditorController::_setOpacity);
    auto *reset = new QPushButton(QStringLiteral("조정 초기화"));
    reset->setObjectName(QStringLiteral("resetAdjustmentsButton"));
    connect(reset, &QPushButton::clicked, this, [this] { m_controller._resetAdjustments(); });
    layout->addWidget(reset);
    layout->addStretch(1);
    // Fills the widgets from the project once, so the page is correct before the first change
    // arrives.
    refresh();
}

// Copies the project's current state into the widgets; the selected clip decides what the clip
// controls show, and the adjustments are updated in every case.
void EditorMediaPage::refresh()
{
    const EditorProject &project = m_controller.project();
    const VisualClip *clip = project._selectedVisual();
    // Only the file's name is shown, not its folder; with no selection the label becomes a hint to
    // pick a photo or video.
    m_fileName->setText(clip ? QFileInfo(clip->file).fileName()
                             : QStringLiteral("왼쪽에서 사진이나 영상을 선택하세요."));
    m_clipControls->setVisible(clip != nullptr);
    if (clip) {
        const QList<ClipTransition> &transitions = EditorEnums::clipTransitions();
        // Tile i was built from transitions.at(i), so exactly the tile matching the clip's
        // in-transition ends up checked.
        for (int i = 0; i < m_transitionTiles.size(); ++i)
            m_transitionTiles.at(i)->setChecked(transitions.at(i) == clip->transitionIn);
        {
            // Setting the index would otherwise emit currentIndexChanged and write the same
            // out-transition back through the controller; indexOf gives -1 for a transition
            // missing from the list, which leaves no entry selected.
            const QSignalBlocker blocker(m_outTransition);
            m_outTransition->setCurrentIndex(static_cast<int>(transitions.indexOf(clip->transitionOut)));
        }
        // Each range is worked out from the clip itself together with the value currently set on
        // it.
        m_inDuration->setRange(EditorInspectorRanges::_transitionDurationRange(*clip, clip->transitionInMs));
        m_outDuration->setRange(EditorInspectorRanges::_transitionDurationRange(*clip, clip->transitionOutMs));
        m_strength->setRange(EditorInspectorRanges::_effectStrengthRange(*clip));
        // Videos and photos share the duration slider under a different label; only videos get the
        // trim sliders, and their ranges are refreshed only while they are visible.
        const bool video = clip->type == VisualType::video;
        m_duration->setLabel(video ? QStringLiteral("선택 영상 길이") : QStringLiteral("사진 표시 시간"));
        m_duration->setRange(EditorInspectorRanges::_durationRange(*clip));
        m_trimStart->setVisible(video);
        m_trimEnd->setVisible(video);
        if (video) {
            m_trimStart->setRange(EditorInspectorRanges::_trimStartRange(*clip));
            m_trimEnd->setRange(EditorInspectorRanges::_trimEndRange(*clip));
        }
    }
    // The adjustment sliders sit outside the clip container and read project-wide values, so they
    // are kept current even with nothing selected.
    m_brightness->setRange(EditorInspectorRanges::_adjustmentRange(project.brightness));
    m_saturation->setRange(EditorInspectorRanges::_adjustmentRange(project.saturation));
    m_contrast->setRange(EditorInspectorRanges::_adjustmentRange(project.contrast));
    m_warmth->setRange(EditorInspectorRanges::_adjustmentRange(project.warmth));
    m_opacity->setRange(EditorInspectorRanges::_opacityRange(project.opacity));
}
