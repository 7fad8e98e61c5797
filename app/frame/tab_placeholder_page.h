#pragma once

#include <QString>
#include <QWidget>

class QScrollArea;

// A page that says what a tab will hold and what comes next; it has no controls.
class TabPlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxCardWidth = 760;

    // `icon` is a symbol drawn on the navy tile.
    TabPlaceholderPage(const QString &icon, const QString &title, const QString &description,
                       const QString &nextStep, QWidget *parent = nullptr);

    // Side margin for a page `width` wide: 4.5 % of it, kept within 22 … 72.
    static int sideMargin(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _fitCard();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_card = nullptr;
};
