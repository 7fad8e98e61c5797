#pragma once

#include <QWidget>

class EditorController;
class EditorInspectorSlider;
class QComboBox;
class QLabel;
class QPushButton;

// The inspector's "조정" page: the selected clip's transitions, lengths and trims, its order and
// removal, then the project's picture adjustments.
class EditorMediaPage : public QWidget
{
    Q_OBJECT
public:
    explicit EditorMediaPage(EditorController &controller, QWidget *parent = nullptr);

    void refresh();

private:
    EditorController &m_controller;
    QLabel *m_fileName;
    QWidget *m_clipControls;
    QList<QPushButton *> m_transitionTiles;
    QComboBox *m_outTransition;
    EditorInspectorSlider *m_inDuration;
    EditorInspectorSlider *m_outDuration;
    EditorInspectorSlider *m_strength;
    EditorInspectorSlider *m_duration;
    EditorInspectorSlider *m_trimStart;
    EditorInspectorSlider *m_trimEnd;
    EditorInspectorSlider *m_brightness;
    EditorInspectorSlider *m_saturation;
    EditorInspectorSlider *m_contrast;
    EditorInspectorSlider *m_warmth;
    EditorInspectorSlider *m_opacity;
};
