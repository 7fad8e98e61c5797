/*
 * Lays out the header row: icon and title at their own size, a status label that takes the
 * remaining width, and the two action buttons on the right. The buttons' clicks are only
 * re-emitted as the bar's signals, and setActions enables or disables them. The full status is
 * kept in m_status and as the label's tooltip. The label shows a one-line copy, re-elided to its
 * current width on every status change and resize, so shownStatus can be shorter than status.
 */
#include "workspace/top_bar.h"

#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Gives both buttons one look; the disabled rule greys a button whatever background and colour it
// was given.
QPushButton *barButton(const QString &objectName, const QString &text, const QString &background, const QString &colour,
                       QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    // arg(background, colour) fills %1 with the background and %2 with the text colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                         " padding: 0 16px; font-size: 13px; font-weight: 800; }"
                                         "QPushButton:disabled { background: #E5E7EB; color: #9CA3AF; }")
                              .arg(background, colour));
    return button;
}

} // namespace

TopBar::TopBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("uploaderTopBar"));
    setStyleSheet(QStringLiteral("#uploaderTopBar { background: #FFFFFF; border-bottom: 1px solid #E3DED6; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("uploaderTopBarIcon"));
    icon->setPixmap(
        TavloGlyphs::icon(TavloGlyphs::Glyph::Film, QColor::fromRgba(TavloTheme::kSeedColor), 26).pixmap(26, 26));
    row->addWidget(icon);
    auto *title = new QLabel(titleText(), this);
    title->setObjectName(QStringLiteral("uploaderTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 800; color: #0B1B3A;"));
    row->addWidget(title);
    row->addSpacing(8);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("uploaderStatus"));
    m_statusLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #4B5563;"));
    // The label takes what room is left and never widens the bar; _elide() fits the text into it.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With the Ignored policy the label could be squeezed to nothing; this keeps at least 40 px
    // for the elided text.
    m_statusLabel->setMinimumWidth(40);
    row->addWidget(m_statusLabel, 1);

    m_pick = barButton(QStringLiteral("uploaderPickFiles"), QStringLiteral("파일 선택"), QStringLiteral("#EEF3FF"),
                       QStringLiteral("#2563EB"), this);
    m_pick->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::FolderFilled, QColor(0x25, 0x63, 0xEB), 16));
    connect(m_pick, &QPushButton::clicked, this, &TopBar::pickFilesClicked);
    row->addWidget(m_pick);
    m_start = barButton(QStringLiteral("uploaderStartRun"), QStringLiteral("압축 시작"), QStringLiteral("#2563EB"),
                        QStringLiteral("#FFFFFF"), this);
    m_start->setIcon(TavloGlyphs::icon(TavloGlyphs::Glyph::Upload, Qt::white, 16));
    connect(m_start, &QPushButton::clicked, this, &TopBar::startRunClicked);
    row->addWidget(m_start);
}

void TopBar::setStatus(const QString &status)
{
    // The same status skips the tooltip update and the re-elide.
    if (status == m_status)
        return;
    m_status = status;
    m_statusLabel->setToolTip(status);
    _elide();
}

QString TopBar::shownStatus() const
{
    return m_statusLabel->text();
}

void TopBar::setActions(bool pickFiles, bool startRun)
{
    m_pick->setEnabled(pickFiles);
    m_start->setEnabled(startRun);
}

void TopBar::resizeEvent(QResizeEvent *event)
{
    // The base class handles the resize first, then the text is fitted again to the label's width.
    QFrame::resizeEvent(event);
    _elide();
}

void TopBar::_elide()
{
    // One line: line breaks become spaces.
    QString line = m_status;
    // A multi-line status such as "압축 중\n2/5" is shown as "압축 중 2/5".
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // std::max guards against a negative width, which would otherwise reach elidedText.
    m_statusLabel->setText(
        m_statusLabel->fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, m_statusLabel->width())));
}
