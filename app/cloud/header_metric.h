#pragma once

#include "cloud/cloud_glyphs.h"

#include <QColor>
#include <QWidget>

class QLabel;

// One figure tile of the library header: an icon, a small label and the value below it.
class HeaderMetric : public QWidget
{
    Q_OBJECT

public:
    HeaderMetric(CloudGlyphs::Glyph glyph, const QColor &accent, const QString &label, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString label() const;
    QString value() const;
    QLabel *labelWidget() const { return m_label; }
    QLabel *valueWidget() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CloudGlyphs::Glyph m_glyph;
    QColor m_accent;
    QLabel *m_label;
    QLabel *m_value;
};
