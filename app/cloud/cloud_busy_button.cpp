/*
 * A push button with a spinner child that is shown or hidden by a busy flag. The whole look is one
 * style sheet, rebuilt from the stored Look and the flag. The constructor builds it once, and
 * setBusy rebuilds it only when the flag changes. Each resize keeps the spinner vertically centred
 * at a fixed left offset.
 */
#include "cloud/cloud_busy_button.h"

#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"

#include <QResizeEvent>

CloudBusyButton::CloudBusyButton(const QString &objectName, const Look &look, QWidget *parent)
    : QPushButton(parent)
    , m_look(look)
    , m_spinner(new TavloSpinner(this, kSpinnerDiameter))
{
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kHeight);
    m_spinner->setObjectName(objectName + QStringLiteral("Spinner"));
    m_spinner->setColor(look.text);
    m_spinner->hide();
    _restyle();
}

CloudBusyButton::Look CloudBusyButton::navy()
{
    // Seed-colour background, white text, an invalid colour for no border, then the disabled
    // background and text.
    return {QColor::fromRgba(TavloTheme::kSeedColor), Qt::white, QColor(), QColor(0x5D, 0x6B, 0x86),
            QColor(0xE8, 0xEC, 0xF3)};
}

void CloudBusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    // Restyling re-polishes the button: only when the spinner comes or goes.
    m_busy = busy;
    m_spinner->setVisible(busy);
    _restyle();
}

void CloudBusyButton::_restyle()
{
    const QString border = m_look.border.isValid() ? QStringLiteral("1px solid ") + m_look.border.name() : QStringLiteral("none");
    // While busy the label leaves room at its left for the spinner.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 12px;"
                                 " font-weight: bold; padding: 0 12px 0 %4px; }"
                                 "QPushButton:disabled { background: %5; color: %6; }")
                      .arg(m_look.background.name(), m_look.text.name(), border)
                      .arg(m_busy ? kSpinnerLeft + kSpinnerDiameter + 6 : 12)
                      .arg(m_look.disabledBackground.name(), m_look.disabledText.name()));
}

void CloudBusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    m_spinner->move(kSpinnerLeft, (height() - kSpinnerDiameter) / 2);
}
