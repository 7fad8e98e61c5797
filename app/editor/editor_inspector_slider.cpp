/*
 * A labelled slider working in doubles over an integer QSlider. setRange stores the minimum and
 * turns the range into whole steps, value() turns the position back, and the value label shows the
 * format callback's text. setRange is silent; user moves and setUserValue emit valueChanged.
 */
#include "editor/editor_inspector_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

EditorInspectorSlider::EditorInspectorSlider(const QString &label, double step, Format format, QWidget *parent)
    : QWidget(parent)
    , m_step(step)
    , m_format(std::move(format))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    auto *top = new QHBoxLayout;
    m_name = new QLabel(label);
    m_name->setStyleSheet(QStringLiteral("color: #C9C3BA; font-size: 9pt;"));
    m_value = new QLabel;
    m_value->setObjectName(QStringLiteral("sliderValue"));
    m_value->setStyleSheet(QStringLiteral("color: #E7A86D; font-size: 9pt; font-weight: 700;"));
    top->addWidget(m_name);
    top->addStretch(1);
    top->addWidget(m_value);
    layout->addLayout(top);
    m_slider = new QSlider(Qt::Horizontal);
    layout->addWidget(m_slider);
    // Not reached from setRange, whose signal blocker keeps range updates from being taken as user
    // edits.
    connect(m_slider, &QSlider::valueChanged, this, [this](int) {
        m_value->setText(m_format(value()));
        emit valueChanged(value());
    });
}

void EditorInspectorSlider::setRange(const EditorSliderRange &range)
{
    const QSignalBlocker blocker(m_slider);
    m_minimum = range.minimum;
    // Positions count steps from the minimum, e.g. 0.15 .. 2.5 with step 0.05 gives 0 .. 47; the
    // value is rounded to a step while the label shows range.value unrounded.
    m_slider->setRange(0, static_cast<int>(std::lround((range.maximum - range.minimum) / m_step)));
    m_slider->setValue(static_cast<int>(std::lround((range.value - range.minimum) / m_step)));
    m_value->setText(m_format(range.value));
}

double EditorInspectorSlider::value() const
{
    return m_minimum + m_slider->value() * m_step;
}

void EditorInspectorSlider::setUserValue(double value)
{
    // Uses the minimum from the last setRange; QSlider clamps a position outside its range.
    m_slider->setValue(static_cast<int>(std::lround((value - m_minimum) / m_step)));
}

QString EditorInspectorSlider::shownValue() const
{
    return m_value->text();
}

void EditorInspectorSlider::setLabel(const QString &label)
{
    m_name->setText(label);
}
