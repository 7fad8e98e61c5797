#pragma once

#include <QWidget>

class QLabel;
class QSlider;

// One of the edit panel's filter sliders: its name, its value as the panel writes it, and a
// slider from -100 to 100 in 200 steps.
class FilterSlider : public QWidget
{
    Q_OBJECT
public:
    FilterSlider(const QString &objectName, const QString &label, QWidget *parent = nullptr);

    // Shows `value` without sending valueChanged (the controller's state drives the slider).
    void setValue(double value);
    int value() const;
    QSlider *slider() const { return m_slider; }
    QString valueText() const;

signals:
    // The user moved the slider.
    void valueChanged(int value);

private:
    QLabel *m_value = nullptr;
    QSlider *m_slider = nullptr;
};
