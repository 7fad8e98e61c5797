#pragma once

#include "ui/tavlo_glyphs.h"

#include <QAbstractButton>

// A view action of the title bar: a small sign and a short text, lit when hovered.
class TavloTitleAction : public QAbstractButton
{
    Q_OBJECT
public:
    TavloTitleAction(TavloGlyphs::Glyph glyph, const QString &text, QWidget *parent = nullptr);

    TavloGlyphs::Glyph glyph() const { return m_glyph; }
    void setGlyph(TavloGlyphs::Glyph glyph);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TavloGlyphs::Glyph m_glyph;
    bool m_hovered = false;
};
