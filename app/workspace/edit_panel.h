#pragma once

#include "workspace/export_preset.h"
#include "workspace/pc_workspace_edit_settings.h"
#include "workspace/uploader_workspace_rules.h"

#include <QFrame>
#include <QList>

class FilterSlider;
class QPushButton;

// The right column: "편집 / 압축", one chip per preset, the five filter sliders, "초기화" and
// "압축". It shows the controller's edit settings and reports what the user changes.
class EditPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 330;

    explicit EditPanel(QWidget *parent = nullptr);

    void setSettings(const PcWorkspaceEditSettings &settings);
    void setControls(const PcWorkspaceControls &controls);

    FilterSlider *slider(PcWorkspaceSlider which) const;
    QPushButton *chip(ExportPreset preset) const;
    static QString chipObjectName(ExportPreset preset);

signals:
    void presetChosen(ExportPreset preset);
    void sliderMoved(PcWorkspaceSlider which, int value);
    void resetClicked();
    void compressClicked();

private:
    QList<QPushButton *> m_chips;    // in ExportPresetInfo::all() order
    QList<FilterSlider *> m_sliders; // in PcWorkspaceSlider order
    QPushButton *m_reset = nullptr;
    QPushButton *m_compress = nullptr;
};
