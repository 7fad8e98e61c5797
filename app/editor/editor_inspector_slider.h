#pragma once

#include "editor/editor_inspector_ranges.h"

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

// One labelled inspector slider over a floating-point range: the label and the shown value above,
// the slider below. Setting a range from the model never calls back.
class EditorInspectorSlider : public QWidget
{
    Q_OBJECT
public:
    using Format = std::function<QString(double)>;

    EditorInspectorSlider(const QString &label, double step, Format format, QWidget *parent = nullptr);

    void setRange(const EditorSliderRange &range);
    void setLabel(const QString &label);
    double value() const;
    // Moves the slider as a user would (tests): emits valueChanged.
    void setUserValue(double value);
    QSlider *slider() const { return m_slider; }
    QString shownValue() const;

signals:
    void valueChanged(double value);

private:
    double m_step;
    double m_minimum = 0;
    Format m_format;
    QLabel *m_name;
    QLabel *m_value;
    QSlider *m_slider;
};
