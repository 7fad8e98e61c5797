/*
 * Builds a framed box with a small caption label above a larger value label, which starts as a
 * dash. The frame's stylesheet is scoped to its own object name. setValue and value write and read
 * the value label's text.
 */
#include "workspace/mini_metric.h"

#include <QLabel>
#include <QVBoxLayout>

MiniMetric::MiniMetric(const QString &objectName, const QString &caption, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(objectName);
    // The #name selector limits the border, background and radius to this frame, so the child
    // labels do not pick up the box style.
    setStyleSheet(
        QStringLiteral("#%1 { background: #FFFFFF; border: 1px solid #E3DED6; border-radius: 10px; }").arg(objectName));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto *label = new QLabel(caption, this);
    label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; color: #6B7280;"));
    column->addWidget(label);
    m_value = new QLabel(QStringLiteral("-"), this);
    m_value->setObjectName(objectName + QStringLiteral("Value"));
    m_value->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 800; color: #0B1B3A;"));
    column->addWidget(m_value);
}

void MiniMetric::setValue(const QString &value)
{
    m_value->setText(value);
}

QString MiniMetric::value() const
{
    return m_value->text();
}
