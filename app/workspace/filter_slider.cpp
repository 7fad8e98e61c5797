/*
 * Builds a labelled slider row, with name and value text on top and a -100..100 slider below. The
 * value text stays in step with the slider whether the user or the code moves it.
 */
#include "workspace/filter_slider.h"

#include "workspace/uploader_workspace_rules.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

FilterSlider::FilterSlider(const QString &objectName, const QString &label, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    auto *name = new QLabel(label, this);
    name->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 700; color: #0B1B3A;"));
    grid->addWidget(name, 0, 0);
    m_value = new QLabel(this);
    m_value->setObjectName(objectName + QStringLiteral("Value"));
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_value->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: #2563EB;"));
    grid->addWidget(m_value, 0, 1);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(objectName + QStringLiteral("Slider"));
    m_slider->setRange(-100, 100); // 200 steps of 1
    m_slider->setSingleStep(1);
    m_slider->setPageStep(10);
    m_slider->setCursor(Qt::PointingHandCursor);
    grid->addWidget(m_slider, 1, 0, 1, 2);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_value->setText(UploaderWorkspaceRules::sliderLabel(value));
        emit valueChanged(value);
    });
    setValue(0);
}

void FilterSlider::setValue(double value)
{
    // Blocking the slider's signals keeps programmatic changes from echoing back as valueChanged,
    // so the lambda does not run and the label is written by hand below.
    const QSignalBlocker blocker(m_slider);
    // The slider takes the rounded value, so 12.5 becomes 13, while the label is formatted from
    // the unrounded double.
    m_slider->setValue(static_cast<int>(std::lround(value)));
    m_value->setText(UploaderWorkspaceRules::sliderLabel(value));
}

int FilterSlider::value() const
{
    return m_slider->value();
}

QString FilterSlider::valueText() const
{
    return m_value->text();
}
