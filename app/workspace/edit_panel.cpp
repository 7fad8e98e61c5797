/*
 * Builds the edit column once and then mirrors the controller: setSettings checks the chip of the
 * current preset and writes each slider's value, setControls enables the control groups, and user
 * actions only leave as signals. Chips and sliders are kept in lists whose positions match
 * ExportPresetInfo::all() and sliderOrder(), and every lookup by preset or by slider depends on
 * that shared indexing.
 */
#include "workspace/edit_panel.h"

#include "workspace/filter_slider.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 800; color: #6B7280; margin-top: 6px;"));
    return label;
}

// Fixes the top-to-bottom order of the sliders; m_sliders is built from it, so slider() and
// setSettings() read the right widget only while the two stay in this same order.
const QList<PcWorkspaceSlider> &sliderOrder()
{
    static const QList<PcWorkspaceSlider> order{PcWorkspaceSlider::brightness, PcWorkspaceSlider::saturation,
                                                PcWorkspaceSlider::contrast, PcWorkspaceSlider::warmth,
                                                PcWorkspaceSlider::sharpness};
    return order;
}

// Gives each slider its object name, which FilterSlider also extends into the names of its value
// label and inner slider.
QString sliderObjectName(PcWorkspaceSlider which)
{
    switch (which) {
    case PcWorkspaceSlider::brightness:
        return QStringLiteral("uploaderBrightness");
    case PcWorkspaceSlider::saturation:
        return QStringLiteral("uploaderSaturation");
    case PcWorkspaceSlider::contrast:
        return QStringLiteral("uploaderContrast");
    case PcWorkspaceSlider::warmth:
        return QStringLiteral("uploaderWarmth");
    case PcWorkspaceSlider::sharpness:
        return QStringLiteral("uploaderSharpness");
    }
    // Only a value outside the five enumerators reaches this empty name.
    return {};
}

} // namespace

EditPanel::EditPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("uploaderEditPanel"));
    setFixedWidth(kWidth);
    setStyleSheet(QStringLiteral("#uploaderEditPanel { background: #FFFFFF; border-left: 1px solid #E3DED6; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);

    auto *heading = new QLabel(QStringLiteral("편집 / 압축"), this);
    heading->setObjectName(QStringLiteral("uploaderEditHeading"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800; color: #0B1B3A;"));
    column->addWidget(heading);

    column->addWidget(sectionLabel(QStringLiteral("해상도"), this));
    auto *chips = new QGridLayout;
    chips->setSpacing(6);
    const QList<ExportPresetInfo> &presets = ExportPresetInfo::all();
    for (int i = 0; i < presets.size(); ++i) {
        const ExportPreset preset = presets.at(i).preset;
        auto *chip = new QPushButton(presets.at(i).label, this);
        chip->setObjectName(chipObjectName(preset));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumHeight(32);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton { background: #F3F4F6; color: #0B1B3A; border: 1px solid #E5E7EB; border-radius: 16px;"
            " padding: 0 12px; font-size: 12px; font-weight: 700; }"
            "QPushButton:checked { background: #0B1B3A; color: #FFFFFF; border-color: #0B1B3A; }"
            "QPushButton:disabled { color: #9CA3AF; }"
            "QPushButton:checked:disabled { background: #6B7280; color: #E5E7EB; border-color: #6B7280; }"));
        // The controller's preset decides which chip is checked; a click only asks for it.
        connect(chip, &QPushButton::clicked, this, [this, preset] { emit presetChosen(preset); });
        // Chips fill a two-column grid row by row: with four presets, index 3 lands at row 1,
        // column 1.
        chips->addWidget(chip, i / 2, i % 2);
        m_chips << chip;
    }
    column->addLayout(chips);

    column->addWidget(sectionLabel(QStringLiteral("비디오 필터"), this));
    for (const PcWorkspaceSlider which : sliderOrder()) {
        auto *slider = new FilterSlider(sliderObjectName(which), UploaderWorkspaceRules::sliderTitle(which), this);
        // Each slider's moves are re-sent tagged with its slider kind.
        connect(slider, &FilterSlider::valueChanged, this,
                [this, which](int value) { emit sliderMoved(which, value); });
        column->addWidget(slider);
        m_sliders << slider;
    }

    column->addStretch(1);
    m_reset = new QPushButton(QStringLiteral("초기화"), this);
    m_reset->setObjectName(QStringLiteral("uploaderResetFilters"));
    m_reset->setCursor(Qt::PointingHandCursor);
    m_reset->setMinimumHeight(36);
    m_reset->setStyleSheet(
        QStringLiteral("QPushButton { background: #FFFFFF; color: #0B1B3A; border: 1px solid #D1D5DB;"
                       " border-radius: 10px; font-size: 13px; font-weight: 700; }"
                       "QPushButton:disabled { color: #9CA3AF; border-color: #E5E7EB; }"));
    // Reset and compress only emit signals from this panel.
    connect(m_reset, &QPushButton::clicked, this, &EditPanel::resetClicked);
    column->addWidget(m_reset);
    m_compress = new QPushButton(QStringLiteral("압축"), this);
    m_compress->setObjectName(QStringLiteral("uploaderCompress"));
    m_compress->setCursor(Qt::PointingHandCursor);
    m_compress->setMinimumHeight(42);
    m_compress->setStyleSheet(QStringLiteral("QPushButton { background: #2563EB; color: #FFFFFF; border: none;"
                                             " border-radius: 10px; font-size: 14px; font-weight: 800; }"
                                             "QPushButton:disabled { background: #E5E7EB; color: #9CA3AF; }"));
    connect(m_compress, &QPushButton::clicked, this, &EditPanel::compressClicked);
    column->addWidget(m_compress);
}

// An unlisted preset falls through the switch to an empty name.
QString EditPanel::chipObjectName(ExportPreset preset)
{
    switch (preset) {
    case ExportPreset::p720:
        return QStringLiteral("uploaderPreset720p");
    case ExportPreset::p1080:
        return QStringLiteral("uploaderPreset1080p");
    case ExportPreset::p1080hq:
        return QStringLiteral("uploaderPreset1080pHq");
    case ExportPreset::p1440:
        return QStringLiteral("uploaderPreset1440p");
    }
    return {};
}

void EditPanel::setSettings(const PcWorkspaceEditSettings &settings)
{
    const QList<ExportPresetInfo> &presets = ExportPresetInfo::all();
    // Index i of m_chips pairs with row i of all(), as the constructor built them, so only the
    // chip whose row matches settings.preset ends up checked.
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips.at(i)->setChecked(presets.at(i).preset == settings.preset);
    // FilterSlider::setValue blocks the slider's signals, so writing the settings back here does
    // not emit sliderMoved again.
    for (int i = 0; i < m_sliders.size(); ++i)
        m_sliders.at(i)->setValue(UploaderWorkspaceRules::sliderValue(settings, sliderOrder().at(i)));
}

// Each control group follows one flag: all chips share presetChips and all sliders share sliders.
void EditPanel::setControls(const PcWorkspaceControls &controls)
{
    for (QPushButton *chip : std::as_const(m_chips))
        chip->setEnabled(controls.presetChips);
    for (FilterSlider *slider : std::as_const(m_sliders))
        slider->setEnabled(controls.sliders);
    m_reset->setEnabled(controls.resetFilters);
    m_compress->setEnabled(controls.startRun);
}

FilterSlider *EditPanel::slider(PcWorkspaceSlider which) const
{
    // An unknown slider gives index -1, and QList::value then returns nullptr instead of failing.
    return m_sliders.value(sliderOrder().indexOf(which));
}

// Finds the preset's row in all() and returns the chip at that index, or nullptr if the preset is
// not in the table.
QPushButton *EditPanel::chip(ExportPreset preset) const
{
    const QList<ExportPresetInfo> &presets = ExportPresetInfo::all();
    for (int i = 0; i < presets.size(); ++i) {
        if (presets.at(i).preset == preset)
            return m_chips.at(i);
    }
    return nullptr;
}
