#pragma once

#include "ui/tavlo_glyphs.h"

#include <QAbstractButton>
#include <QColor>

// A window button of the title bar, 46 x 44: a light hover, or a red one for the close button.
class TavloWindowButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kWidth = 46;
    static constexpr int kHeight = 44;

    TavloWindowButton(TavloGlyphs::Glyph glyph, bool closeButton, QWidget *parent = nullptr);

    TavloGlyphs::Glyph glyph() const { return m_glyph; }
    void setGlyph(TavloGlyphs::Glyph glyph);
    bool isCloseButton() const { return m_closeButton; }
    bool isHovered() const { return m_hovered; }
    // The background under the pointer.
    QColor hoverColor() const;
    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TavloGlyphs::Glyph m_glyph;
    bool m_closeButton;
    bool m_hovered = false;
};
