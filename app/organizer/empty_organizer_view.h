#pragma once

#include "organizer/pc_organizer_glyphs.h"

#include <QWidget>

class QLabel;
class QPushButton;

// A body state of the organizer without tiles: a large icon, a title, a line of help and one button.
class EmptyOrganizerView : public QWidget
{
    Q_OBJECT
public:
    EmptyOrganizerView(PcOrganizerGlyphs::Glyph glyph, const QString &title, const QString &message,
                       const QString &buttonText, QWidget *parent = nullptr);

    QPushButton *button() const { return m_button; }
    QString title() const;

signals:
    void buttonClicked();

private:
    QLabel *m_title = nullptr;
    QPushButton *m_button = nullptr;
};
