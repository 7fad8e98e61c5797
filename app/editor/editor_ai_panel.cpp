/*
 * Builds a fixed-size dialog once: a header, four metric cards, a re-analyse button, an analysing
 * row with a spinner, a scrollable grid of scene cards and a footer. refresh fills every text from
 * the storyboard's panel snapshot. It runs at construction and again on each analyzingChanged, and
 * rebuilds the scene cards from scratch each time. Taps become signals: re-analyse rejects the
 * dialog before emitting, while apply and a scene card accept it first. Copy puts the storyboard's
 * dance prompt on the clipboard.
 */
#include "editor/editor_ai_panel.h"

#include "editor/editor_beat_storyboard.h"
#include "editor/editor_controller.h"
#include "ui/tavlo_spinner.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

EditorAiPanel::EditorAiPanel(EditorController &controller, EditorBeatStoryboard &storyboard, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_storyboard(storyboard)
{
    setObjectName(QStringLiteral("editorAiPanel"));
    setFixedSize(kSize);
    // Object names scope the rules. applyButton's accent colours override the generic QPushButton
    // rule, and metric and scene cards share one card background.
    setStyleSheet(QStringLiteral(
        "#editorAiPanel { background: #15181E; }"
        "QLabel { color: #F2EEE8; }"
        "QPushButton { background: #262A33; color: #F2EEE8; border-radius: 10px; padding: 8px 14px; }"
        "QPushButton:hover { background: #343944; }"
        "QPushButton:disabled { color: #5A5650; }"
        "#applyButton { background: #E7A86D; color: #15181E; font-weight: 800; }"
        "#metricCard, #sceneCard { background: #1E222B; border-radius: 12px; }"
        "QScrollArea { background: transparent; border: none; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("aiTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 17pt; font-weight: 900;"));
    m_subtitle = new QLabel;
    m_subtitle->setObjectName(QStringLiteral("aiSubtitle"));
    m_subtitle->setStyleSheet(QStringLiteral("color: #A8A29A;"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    auto *close = new QPushButton(QStringLiteral("✕"));
    close->setObjectName(QStringLiteral("aiCloseButton"));
    // The close button rejects the dialog, the same result as pressing Escape.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto *metrics = new QHBoxLayout;
    // Exactly four cards are made, and refresh fills them by index from panel.metrics. A missing
    // metric shows an empty caption and value, because QList::value returns a default-constructed
    // Metric.
    for (int i = 0; i < 4; ++i) {
        auto *card = new QWidget;
        card->setObjectName(QStringLiteral("metricCard"));
        // Without this attribute, a plain QWidget does not paint its style-sheet background.
        card->setAttribute(Qt::WA_StyledBackground);
        auto *column = new QVBoxLayout(card);
        auto *caption = new QLabel;
        caption->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt; font-weight: 700;"));
        auto *value = new QLabel;
        value->setObjectName(QStringLiteral("metricValue%1").arg(i));
        value->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 900; color: #E7A86D;"));
        column->addWidget(caption);
        column->addWidget(value);
        metrics->addWidget(card, 1);
        m_metricCaptions.append(caption);
        m_metricValues.append(value);
    }
    m_reanalyze = new QPushButton;
    m_reanalyze->setObjectName(QStringLiteral("reanalyzeButton"));
    // Rejecting before emitting means the dialog is already closed when listeners start the new
    // analysis.
    connect(m_reanalyze, &QPushButton::clicked, this, [this] {
        reject();
        emit reanalyzeRequested();
    });
    metrics->addWidget(m_reanalyze);
    layout->addLayout(metrics);

    m_analyzing = new QWidget;
    auto *analyzing = new QHBoxLayout(m_analyzing);
    // The spinner has no parent until the layout places it inside m_analyzing.
    auto *spinner = new TavloSpinner(nullptr, 28);
    spinner->setColor(QColor(0xFFE7A86D));
    m_analyzingText = new QLabel;
    m_analyzingText->setObjectName(QStringLiteral("aiAnalyzingText"));
    analyzing->addStretch(1);
    analyzing->addWidget(spinner);
    analyzing->addWidget(m_analyzingText);
    analyzing->addStretch(1);
    // The analysing row and the scroll area both take stretch 1, and refresh shows only one of
    // them at a time.
    layout->addWidget(m_analyzing, 1);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_cards = new QWidget;
    m_cards->setObjectName(QStringLiteral("aiSceneCards"));
    m_cards->setStyleSheet(QStringLiteral("#aiSceneCards { background: transparent; }"));
    m_cardGrid = new QGridLayout(m_cards);
    m_cardGrid->setSpacing(10);
    scroll->setWidget(m_cards);
    layout->addWidget(scroll, 1);
    // The scroll area is kept as a dynamic property of m_cards rather than a member. refresh reads
    // it back to hide it while analysing.
    m_cards->setProperty("scroll", QVariant::fromValue(static_cast<QObject *>(scroll)));

    auto *footer = new QHBoxLayout;
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("aiNote"));
    m_note->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    footer->addWidget(m_note, 1);
    m_copy = new QPushButton;
    m_copy->setObjectName(QStringLiteral("copyPromptButton"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // An empty prompt leaves the clipboard untouched.
        const QString prompt = m_storyboard._copyDancePrompt();
        if (!prompt.isEmpty())
            QGuiApplication::clipboard()->setText(prompt);
    });
    m_apply = new QPushButton;
    m_apply->setObjectName(QStringLiteral("applyButton"));
    connect(m_apply, &QPushButton::clicked, this, [this] {
        accept();
        emit applyRequested();
    });
    footer->addWidget(m_copy);
    footer->addWidget(m_apply);
    layout->addLayout(footer);

    connect(&m_storyboard, &EditorBeatStoryboard::analyzingChanged, this, &EditorAiPanel::refresh);
    // Filling the texts here means the dialog opens with the current state before any
    // analyzingChanged arrives.
    refresh();
}

void EditorAiPanel::refresh()
{
    // The panel is taken by value, so storyboard changes made during this pass do not alter it.
    const EditorBeatStoryboard::Panel panel = m_storyboard._panel();
    m_title->setText(panel.title);
    m_subtitle->setText(panel.subtitle);
    for (int i = 0; i < m_metricValues.size(); ++i) {
        const EditorBeatStoryboard::Metric metric = panel.metrics.value(i);
        m_metricCaptions.at(i)->setText(metric.caption);
        m_metricValues.at(i)->setText(metric.value);
    }
    m_reanalyze->setText(panel.reanalyzeButton);
    m_reanalyze->setEnabled(panel.reanalyzeEnabled);
    m_analyzingText->setText(panel.analyzingText);
    m_analyzing->setVisible(panel.analyzing);
    // If the property is missing, the cast gives null, and only the analysing row is toggled.
    auto *scroll = qobject_cast<QWidget *>(m_cards->property("scroll").value<QObject *>());
    if (scroll)
        scroll->setVisible(!panel.analyzing);

    // Each pass takes the first item until the grid is empty. It deletes the card widget, and with
    // it the card's labels and click connection, then the layout item.
    while (QLayoutItem *item = m_cardGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < panel.cards.size(); ++i) {
        const EditorBeatStoryboard::SceneCard &scene = panel.cards.at(i);
        auto *card = new QPushButton;
        card->setObjectName(QStringLiteral("sceneCard"));
        card->setProperty("seekMs", scene.seekMs);
        card->setMinimumHeight(150);
        card->setStyleSheet(QStringLiteral("text-align: left; padding: 12px;"));
        auto *column = new QVBoxLayout(card);
        auto *badge = new QLabel(scene.badge);
        badge->setStyleSheet(QStringLiteral("background: #3A2E22; color: #E7A86D; border-radius: 6px; padding: 2px 8px;"
                                            " font-size: 8pt; font-weight: 800;"));
        // The labels ignore the mouse so that clicks over them reach the card button.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *title = new QLabel(scene.title + QStringLiteral("   ") + scene.timeText);
        title->setStyleSheet(QStringLiteral("font-weight: 800;"));
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *prompt = new QLabel(scene.promptHead);
        prompt->setWordWrap(true);
        prompt->setStyleSheet(QStringLiteral("color: #C9C3BA; font-size: 8.5pt;"));
        prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(badge, 0, Qt::AlignLeft);
        column->addWidget(title);
        column->addWidget(prompt, 1);
        const double seekMs = scene.seekMs;
        // Each card captures its own seek position by value. A tap accepts the dialog, then emits
        // sceneChosen with that position.
        connect(card, &QPushButton::clicked, this, [this, seekMs] {
            accept();
            emit sceneChosen(seekMs);
        });
        // Cards fill three columns row by row: index 4 lands in row 1, column 1.
        m_cardGrid->addWidget(card, i / 3, i % 3);
    }
    m_note->setText(panel.note);
    m_copy->setText(panel.copyButton);
    m_copy->setEnabled(panel.copyEnabled);
    m_apply->setText(panel.applyButton);
    m_apply->setEnabled(panel.applyEnabled);
}
