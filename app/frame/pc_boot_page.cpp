/*
 * Start-up page: the theme's page colour fills the background through the palette, and one spinner
 * owned by the page sits centred in a grid.
 */
#include "frame/pc_boot_page.h"

#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"

#include <QGridLayout>
#include <QPalette>

PcBootPage::PcBootPage(QWidget *parent)
    : QWidget(parent)
    , m_spinner(new TavloSpinner(this))
{
    setObjectName(QStringLiteral("pcBootPage"));
    m_spinner->setObjectName(QStringLiteral("pcBootSpinner"));
    // Without auto-fill, the Window colour set below is not painted.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(background);
    auto *layout = new QGridLayout(this);
    layout->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
}
