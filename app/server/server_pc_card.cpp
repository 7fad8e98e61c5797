#include "server/server_pc_card.h"

#include "server/server_text_forms.h"
#include "ui/tavlo_progress_bar.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QString rgb(quint32 argb)
{
    return QColor::fromRgba(argb).name();
}

QLabel *label(const QString &name, const QString &text, const QString &style, QWidget *parent)
{
    auto *out = new QLabel(text, parent);
    out->setObjectName(name);
    out->setStyleSheet(style);
    return out;
}

} // namespace

ServerPcCard::ServerPcCard(const ServerPcRow &row, int position, bool thisPc, const QDateTime &now, int side,
                           QWidget *parent)
    : QFrame(parent)
    , m_position(position)
{
    setObjectName(QStringLiteral("serverPcCard_%1").arg(position));
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    const ServerPcRow::CardState state = row.cardState(now);
    const bool working = state == ServerPcRow::CardState::working;
    const QString colour = rgb(ServerPcRow::cardColour(state));
    setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: 14px; border: %2px solid %3; }")
                      .arg(objectName(), working ? QStringLiteral("2") : QStringLiteral("1"),
                           working ? colour : QStringLiteral("#ECE4DA")));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(working ? 22 : 10);
    shadow->setOffset(0, working ? 4 : 2);
    shadow->setColor(working ? QColor(242, 140, 40, 90) : QColor(0, 0, 0, 28));
    setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(3);

    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(label(QStringLiteral("cardLabel"), ServerPcRow::cardLabel(position),
                         QStringLiteral("color: #5A6272; font-weight: bold; font-size: 8pt;"), this));
    top->addStretch(1);
    if (thisPc)
        top->addWidget(label(QStringLiteral("cardThisPc"), QStringLiteral("📍"), QStringLiteral("font-size: 8pt;"), this));
    top->addWidget(label(QStringLiteral("cardDot"), QStringLiteral("●"),
                         QStringLiteral("color: %1; font-size: 8pt;").arg(colour), this));
    top->addWidget(label(QStringLiteral("cardState"), ServerPcRow::cardWord(state),
                         QStringLiteral("color: %1; font-weight: bold; font-size: 7.5pt;").arg(colour), this));
    column->addLayout(top);

    // A chip for a PC at work, a monitor otherwise.
    column->addWidget(label(QStringLiteral("cardIcon"), working ? QStringLiteral("▦") : QStringLiteral("🖥"),
                            QStringLiteral("color: %1; font-size: 15pt;").arg(colour), this));
    auto *name = label(QStringLiteral("cardName"), row.cardName(),
                       QStringLiteral("color: #1C2333; font-weight: bold; font-size: 9pt;"), this);
    name->setToolTip(row.cardName());
    column->addWidget(name);
    column->addWidget(label(QStringLiteral("cardEmail"), row.emailOrNone(),
                            QStringLiteral("color: #7A8190; font-size: 7.5pt;"), this));
    column->addStretch(1);
    if (working) {
        column->addWidget(label(QStringLiteral("cardCounts"),
                                QString::number(row.completedItems) + QStringLiteral(" / ") +
                                    QString::number(row.totalItems) + QStringLiteral("개"),
                                QStringLiteral("color: #1C2333; font-size: 8pt;"), this));
        QProgressBar *bar = TavloProgressBar::make(QStringLiteral("cardProgress"), 5, colour);
        TavloProgressBar::setFraction(*bar, ServerTextForms::barValue(row.progress));
        column->addWidget(bar);
    } else {
        column->addWidget(label(QStringLiteral("cardIdle"), QStringLiteral("새 작업 대기 중"),
                                QStringLiteral("color: #7A8190; font-size: 7.5pt;"), this));
    }
    if (row.isAdmin())
        column->addWidget(label(QStringLiteral("cardAdmin"), QStringLiteral("ADMIN"),
                                QStringLiteral("color: #2F6FDB; font-weight: bold; font-size: 7pt;"), this));
}

void ServerPcCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(m_position);
    QFrame::mouseReleaseEvent(event);
}
