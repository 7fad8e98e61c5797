/*
 * Draws one PC of the dashboard grid as a fixed square card and reports clicks by position. The
 * constructor reads the row's card state once, at the given time `now`, and derives from it the
 * colour, border, shadow, icon and whether counts with a progress bar or an idle note appear.
 * Nothing updates afterwards, so a changed row needs a new card. CardGlyph paints the small
 * monitor, chip and pin icons with QPainter. A left-button release inside the card emits clicked
 * with the position the card was built with.
 */
#include "server/server_pc_card.h"

#include "server/server_text_forms.h"
#include "ui/tavlo_progress_bar.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QString rgb(quint32 argb)
{
    // fromRgba followed by name() gives "#rrggbb" and drops alpha; for example 0xFFF28C28 becomes
    // "#f28c28".
    return QColor::fromRgba(argb).name();
}

// The card's small drawings: a monitor, a chip for a PC at work, or the location pin of this PC.
class CardGlyph : public QWidget
{
public:
    enum class Kind { monitor, chip, pin };

    CardGlyph(Kind kind, const QColor &colour, int size, QWidget *parent)
        : QWidget(parent)
        , m_kind(kind)
        , m_colour(colour)
    {
        // The glyph is always square, `size` pixels on each side; all drawing below scales from
        // that size.
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing area is inset by 1.5 px on every side so the 1.6 px pen stays inside the
        // widget.
        const QRectF area = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QPen pen(m_colour, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const double w = area.width();
        const double h = area.height();
        switch (m_kind) {
        case Kind::monitor:
            // The screen takes 62% of the height starting 8% down, the stand runs from 70% of the
            // height to 6% above the bottom, and the base sits 4% above the bottom, 28% in from
            // each side. For a 24 px glyph the area is 21 px, so the screen is about 13 px tall.
            painter.drawRoundedRect(QRectF(area.left(), area.top() + h * 0.08, w, h * 0.62), 2, 2);
            painter.drawLine(QPointF(area.center().x(), area.top() + h * 0.70), QPointF(area.center().x(), area.bottom() - h * 0.06));
            painter.drawLine(QPointF(area.left() + w * 0.28, area.bottom() - h * 0.04), QPointF(area.right() - w * 0.28, area.bottom() - h * 0.04));
            break;
        case Kind::chip: {
            // The chip body is the middle 60% of the area, and the inner square is inset by a
            // further 16% of the full width and height.
            const QRectF body = area.adjusted(w * 0.2, h * 0.2, -w * 0.2, -h * 0.2);
            painter.drawRoundedRect(body, 2, 2);
            painter.drawRect(body.adjusted(w * 0.16, h * 0.16, -w * 0.16, -h * 0.16));
            // Three legs stand on each side, at 20%, 50% and 80% along the body. Each leg runs
            // from the body's edge out to the area's edge on all four sides.
            for (int i = 0; i < 3; ++i) {
                const double t = body.left() + body.width() * (0.2 + 0.3 * i);
                const double u = body.top() + body.height() * (0.2 + 0.3 * i);
                painter.drawLine(QPointF(t, area.top()), QPointF(t, body.top()));
                painter.drawLine(QPointF(t, body.bottom()), QPointF(t, area.bottom()));
                painter.drawLine(QPointF(area.left(), u), QPointF(body.left(), u));
                painter.drawLine(QPointF(body.right(), u), QPointF(area.right(), u));
            }
            break;
        }
        case Kind::pin: {
            QPainterPath path;
            const QPointF tip(area.center().x(), area.bottom());
            path.moveTo(tip);
            // Starting at the bottom tip, arcTo first draws a line to the arc's start, then sweeps
            // 270° clockwise from 225° around a circle of diameter 0.7·w at the top. closeSubpath
            // then returns to the tip, which gives a teardrop.
            path.arcTo(QRectF(area.left() + w * 0.15, area.top(), w * 0.7, w * 0.7), 225, -270);
            path.closeSubpath();
            painter.setBrush(m_colour);
            painter.drawPath(path);
            // The white hole sits at the circle's centre, 0.35·w down with radius 0.12·w. The pen
            // is turned off so the hole has no outline.
            painter.setBrush(Qt::white);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(area.center().x(), area.top() + w * 0.35), w * 0.12, w * 0.12);
            break;
        }
        }
    }

private:
    Kind m_kind;
    QColor m_colour;
};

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
    // The card is a fixed square of `side` pixels, so the grid decides the size and the layout
    // cannot stretch it.
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // The state is computed once here; `working` drives the border width, shadow, icon and which
    // bottom block is shown.
    const ServerPcRow::CardState state = row.cardState(now);
    const bool working = state == ServerPcRow::CardState::working;
    const QString colour = rgb(ServerPcRow::cardColour(state));
    // The ID selector keeps the border off the child labels, which are QFrames too. A working card
    // gets a 2 px border in its state colour; any other card gets a 1 px neutral border.
    setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: 14px; border: %2px solid %3; }")
                      .arg(objectName(), working ? QStringLiteral("2") : QStringLiteral("1"),
                           working ? colour : QStringLiteral("#ECE4DA")));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(working ? 22 : 10);
    shadow->setOffset(0, working ? 4 : 2);
    // A working card casts a larger, translucent orange shadow; any other card casts a faint black
    // one.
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
    // The pin appears only on the card of the PC the app runs on.
    if (thisPc) {
        auto *pin = new CardGlyph(CardGlyph::Kind::pin, QColor(0xE5, 0x48, 0x4D), 14, this);
        pin->setObjectName(QStringLiteral("cardThisPc"));
        pin->setToolTip(QStringLiteral("이 PC"));
        top->addWidget(pin);
    }
    top->addWidget(label(QStringLiteral("cardDot"), QStringLiteral("●"),
                         QStringLiteral("color: %1; font-size: 8pt;").arg(colour), this));
    top->addWidget(label(QStringLiteral("cardState"), ServerPcRow::cardWord(state),
                         QStringLiteral("color: %1; font-weight: bold; font-size: 7.5pt;").arg(colour), this));
    column->addLayout(top);

    // A chip for a PC at work, a monitor otherwise.
    auto *icon = new CardGlyph(working ? CardGlyph::Kind::chip : CardGlyph::Kind::monitor, QColor(colour), 24, this);
    icon->setObjectName(QStringLiteral("cardIcon"));
    column->addWidget(icon);
    auto *name = label(QStringLiteral("cardName"), row.cardName(),
                       QStringLiteral("color: #1C2333; font-weight: bold; font-size: 9pt;"), this);
    name->setToolTip(row.cardName());
    column->addWidget(name);
    column->addWidget(label(QStringLiteral("cardEmail"), row.emailOrNone(),
                            QStringLiteral("color: #7A8190; font-size: 7.5pt;"), this));
    column->addStretch(1);
    // A working card shows completed / total with a unit suffix (for example "3 / 10개") above a
    // bar in the state colour. Any other card shows an idle note instead.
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
    // The admin tag is added under either branch, so it appears whether or not the PC is working.
    if (row.isAdmin())
        column->addWidget(label(QStringLiteral("cardAdmin"), QStringLiteral("ADMIN"),
                                QStringLiteral("color: #2F6FDB; font-weight: bold; font-size: 7pt;"), this));
}

void ServerPcCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The signal fires only when the release lands inside the card, so pressing and dragging out
    // cancels the click. The base handler still runs for every release.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(m_position);
    QFrame::mouseReleaseEvent(event);
}
