#pragma once

#include "frame/tavlo_pc_tab.h"

#include <QAbstractButton>
#include <QColor>

// One page of the side panel's menu: an icon tile in its accent colour, a title and a subtitle.
// The current page's item is tinted with its colour and marked by a short bar at its right end.
class SideMenuItem : public QAbstractButton
{
    Q_OBJECT

public:
    SideMenuItem(TavloPcTab tab, const QString &title, const QString &subtitle, const QString &icon, QColor accent,
                 QWidget *parent = nullptr);

    TavloPcTab tab() const { return m_tab; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    QColor accent() const { return m_accent; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);

    // The object name of a page's item, e.g. "sideMenuItem_server".
    static QString objectNameFor(TavloPcTab tab);

    QSize sizeHint() const override { return {190, 58}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TavloPcTab m_tab;
    QString m_title;
    QString m_subtitle;
    QString m_icon;
    QColor m_accent;
    bool m_selected = false;
    bool m_hovered = false;
};
