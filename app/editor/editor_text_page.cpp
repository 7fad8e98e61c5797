/*
 * This inspector page holds the lyric input, the placement and add-text buttons, the lyric sync
 * panel, and the controls for the selected text clip. Edits flow from the widgets into
 * EditorController or EditorLyricsEditor. Each text control sends an EditorTextUpdate that carries
 * only its own field. refresh() copies the project and the sync state back into the widgets,
 * blocking signals where writing a value would otherwise echo it back as an edit. The constructor
 * calls refresh() once so the page starts out matching the project.
 */
#include "editor/editor_text_page.h"

#include "core/pc_coroutine.h"
#include "editor/editor_controller.h"
#include "editor/editor_inspector_ranges.h"
#include "editor/editor_inspector_slider.h"
#include "editor/editor_lyrics_editor.h"
#include "editor/editor_text_palette.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

EditorTextPage::EditorTextPage(EditorController &controller, EditorLyricsEditor &lyrics, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_lyrics(lyrics)
{
    setObjectName(QStringLiteral("editorTextPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 4, 8);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("가사 자동 배치"));
    title->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 800;"));
    layout->addWidget(title);
    auto *description =
        new QLabel(QStringLiteral("일반 가사는 음악 길이에 균등 배치하고, [00:12.40] 형식은 시간표를 그대로 읽습니다."));
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(description);
    m_input = new QPlainTextEdit;
    m_input->setObjectName(QStringLiteral("lyricsInput"));
    m_input->setPlaceholderText(
        QStringLiteral("[Verse 1]\n첫 번째 가사\n두 번째 가사\n\n또는\n[00:12.40] 첫 번째 가사"));
    // The box is between 5 and 10 lines tall, plus 14 px. With a line spacing of 17 px, that is 99
    // to 184 px.
    const int line = QFontMetrics(m_input->font()).lineSpacing();
    m_input->setMinimumHeight(line * 5 + 14);
    m_input->setMaximumHeight(line * 10 + 14);
    // Every change writes the whole text into the project's lyricsInput. refresh() compares before
    // writing back, which keeps this from looping.
    connect(m_input, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.project().lyricsInput = m_input->toPlainText(); });
    layout->addWidget(m_input);
    auto *buttons = new QHBoxLayout;
    auto *place = new QPushButton(QStringLiteral("자동 배치"));
    place->setObjectName(QStringLiteral("applyLyricsButton"));
    connect(place, &QPushButton::clicked, this, [this] { m_lyrics._applyLyricsFromInput(); });
    auto *add = new QPushButton(QStringLiteral("텍스트 추가"));
    add->setObjectName(QStringLiteral("addTextButton"));
    connect(add, &QPushButton::clicked, this, [this] { m_controller._addSingleText(); });
    buttons->addWidget(place);
    buttons->addWidget(add);
    layout->addLayout(buttons);

    // The button labels are read once here from the sync state. refresh() updates only the status
    // text and which part is shown, not these labels.
    const EditorLyricsEditor::SyncPanel texts = m_lyrics._syncPanel();
    m_syncStart = new QPushButton(texts.startButton);
    m_syncStart->setObjectName(QStringLiteral("syncStartButton"));
    // A click handler cannot await, so the sync-start task is passed to pcDetach together with a
    // label.
    connect(m_syncStart, &QPushButton::clicked, this,
            [this] { pcDetach(m_lyrics._startLyricSync(), QStringLiteral("EDITOR SYNC")); });
    layout->addWidget(m_syncStart);
    m_syncPanel = new QFrame;
    m_syncPanel->setObjectName(QStringLiteral("syncPanel"));
    m_syncPanel->setStyleSheet(QStringLiteral("#syncPanel { background: #2A2330; border: 1px solid #B58AC7;"
                                              " border-radius: 10px; }"));
    auto *sync = new QVBoxLayout(m_syncPanel);
    m_syncStatus = new QLabel;
    m_syncStatus->setObjectName(QStringLiteral("syncStatus"));
    m_syncStatus->setWordWrap(true);
    sync->addWidget(m_syncStatus);
    m_syncStamp = new QPushButton(texts.stampButton);
    m_syncStamp->setObjectName(QStringLiteral("syncStampButton"));
    connect(m_syncStamp, &QPushButton::clicked, this, [this] { m_lyrics._stampNextLyric(); });
    sync->addWidget(m_syncStamp);
    auto *syncEnd = new QHBoxLayout;
    m_syncCancel = new QPushButton(texts.cancelButton);
    m_syncCancel->setObjectName(QStringLiteral("syncCancelButton"));
    connect(m_syncCancel, &QPushButton::clicked, this, [this] { m_lyrics._cancelLyricSync(); });
    m_syncFinish = new QPushButton(texts.finishButton);
    m_syncFinish->setObjectName(QStringLiteral("syncFinishButton"));
    connect(m_syncFinish, &QPushButton::clicked, this, [this] { m_lyrics._finishLyricSync(); });
    syncEnd->addWidget(m_syncCancel);
    syncEnd->addWidget(m_syncFinish);
    sync->addLayout(syncEnd);
    layout->addWidget(m_syncPanel);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #343944;"));
    layout->addWidget(divider);

    m_noSelection = new QLabel(QStringLiteral("타임라인의 보라색 텍스트 블록을 선택하면\n문구와 시간을 수정할 수 있어요."));
    m_noSelection->setObjectName(QStringLiteral("textNoSelection"));
    m_noSelection->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(m_noSelection);

    m_selected = new QWidget;
    m_selected->setObjectName(QStringLiteral("selectedTextControls"));
    auto *selected = new QVBoxLayout(m_selected);
    selected->setContentsMargins(0, 0, 0, 0);
    m_text = new QLineEdit;
    m_text->setObjectName(QStringLiteral("selectedTextField"));
    // textEdited fires only for user edits, not for setText, so refresh() loading a clip's text
    // does not send it back as an update.
    connect(m_text, &QLineEdit::textEdited, this, [this](const QString &text) {
        EditorTextUpdate update;
        update.text = text;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_text);
    // The time sliders work in seconds, and their values are multiplied by 1000 on the way to the
    // controller, so 12.4 becomes 12400 ms.
    const auto seconds = [](double value) { return EditorInspectorRanges::_durationLabel(value); };
    m_start = new EditorInspectorSlider(QStringLiteral("시작 시간"), 0.05, seconds);
    m_start->setObjectName(QStringLiteral("textStartSlider"));
    connect(m_start, &EditorInspectorSlider::valueChanged, this, [this](double value) {
        EditorTextUpdate update;
        update.startMs = value * 1000;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_start);
    m_end = new EditorInspectorSlider(QStringLiteral("끝 시간"), 0.05, seconds);
    m_end->setObjectName(QStringLiteral("textEndSlider"));
    connect(m_end, &EditorInspectorSlider::valueChanged, this, [this](double value) {
        EditorTextUpdate update;
        update.endMs = value * 1000;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_end);
    m_size = new EditorInspectorSlider(QStringLiteral("글자 크기"), 1,
                                       [](double value) { return QString::number(std::lround(value)); });
    m_size->setObjectName(QStringLiteral("textSizeSlider"));
    connect(m_size, &EditorInspectorSlider::valueChanged, this, [this](double value) {
        EditorTextUpdate update;
        update.fontSize = value;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_size);
    m_y = new EditorInspectorSlider(QStringLiteral("세로 위치"), 1,
                                    [](double value) { return QString::number(std::lround(value)); });
    m_y->setObjectName(QStringLiteral("textYSlider"));
    connect(m_y, &EditorInspectorSlider::valueChanged, this, [this](double value) {
        EditorTextUpdate update;
        // The slider works in percent, so 50 becomes a y of 0.5 on the -1 to +1 alignment scale.
        // The overlay later clamps it to ±0.88.
        update.y = value / 100;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_y);
    m_bold = new QCheckBox(QStringLiteral("굵은 글씨"));
    m_bold->setObjectName(QStringLiteral("textBold"));
    m_bold->setStyleSheet(QStringLiteral("color: #F2EEE8;"));
    connect(m_bold, &QCheckBox::toggled, this, [this](bool on) {
        EditorTextUpdate update;
        update.bold = on;
        m_controller._updateSelectedText(update);
    });
    selected->addWidget(m_bold);
    auto *colorLabel = new QLabel(QStringLiteral("글자 색상"));
    colorLabel->setStyleSheet(QStringLiteral("color: #C9C3BA; font-size: 9pt;"));
    selected->addWidget(colorLabel);
    auto *colors = new QHBoxLayout;
    for (const quint32 color : EditorTextPalette::colors()) {
        auto *swatch = new QPushButton;
        // The colour is written as 8 zero-padded hex digits, so 0xff00ff00 gives
        // "textColor_ff00ff00".
        swatch->setObjectName(QStringLiteral("textColor_%1").arg(color, 8, 16, QLatin1Char('0')));
        swatch->setFixedSize(30, 30);
        // The colour is stored on the button so refresh() can tell which swatch matches the
        // selected clip.
        swatch->setProperty("color", color);
        connect(swatch, &QPushButton::clicked, this, [this, color] {
            EditorTextUpdate update;
            update.color = color;
            m_controller._updateSelectedText(update);
        });
        colors->addWidget(swatch);
        m_colors.append(swatch);
    }
    colors->addStretch(1);
    selected->addLayout(colors);
    auto *remove = new QPushButton(QStringLiteral("텍스트 삭제"));
    remove->setObjectName(QStringLiteral("removeTextButton"));
    connect(remove, &QPushButton::clicked, this, [this] { m_controller._removeSelectedText(); });
    selected->addWidget(remove);
    layout->addWidget(m_selected);
    layout->addStretch(1);
    refresh();
}

void EditorTextPage::refresh()
{
    const EditorProject &project = m_controller.project();
    // Writing only when the text differs avoids resetting the cursor while the user types. The
    // blocker stops textChanged from copying the text straight back into the project.
    if (m_input->toPlainText() != project.lyricsInput) {
        const QSignalBlocker blocker(m_input);
        m_input->setPlainText(project.lyricsInput);
    }
    const EditorLyricsEditor::SyncPanel panel = m_lyrics._syncPanel();
    // Exactly one of the start button and the sync panel is visible at a time.
    m_syncStart->setVisible(!panel.active);
    m_syncPanel->setVisible(panel.active);
    m_syncStatus->setText(panel.status);

    const int index = m_controller.selectedTextIndex();
    // An index of -1 or one past the end of the clip list means nothing is selected. Clearing the
    // key ensures that the next selection always loads its text.
    const bool has = index >= 0 && index < project.textClips.size();
    m_noSelection->setVisible(!has);
    m_selected->setVisible(has);
    if (!has) {
        m_shownTextKey.clear();
        return;
    }
    const TextClip &text = project.textClips.at(index);
    // The key pairs the clip's id with its stored text. The field is overwritten only when the key
    // changes and the field differs. So after typing "ab", the controller stores "ab", the key
    // changes, but the field already reads "ab" and keeps its cursor.
    const QString key = text.id + QLatin1Char('\n') + text.text;
    if (key != m_shownTextKey && m_text->text() != text.text) {
        const QSignalBlocker blocker(m_text);
        m_text->setText(text.text);
    }
    m_shownTextKey = key;
    // Ranges are rebuilt on every refresh from the clip's current times and the project's length,
    // so the end slider's range follows the start time.
    const double duration = project._projectDurationMs();
    m_start->setRange(EditorInspectorRanges::_textStartRange(text.startMs, duration));
    m_end->setRange(EditorInspectorRanges::_textEndRange(text.startMs, text.endMs, duration));
    m_size->setRange(EditorInspectorRanges::_textSizeRange(text.fontSize));
    m_y->setRange(EditorInspectorRanges::_textYRange(text.y));
    {
        // Without the blocker, setChecked would emit toggled and send a bold update for the value
        // just read.
        const QSignalBlocker blocker(m_bold);
        m_bold->setChecked(text.bold);
    }
    for (QPushButton *swatch : m_colors) {
        const quint32 color = swatch->property("color").toUInt();
        const bool current = EditorTextPalette::sameColor(color, text.color);
        swatch->setProperty("current", current);
        // Only the RGB bits set the background, so 0x80ff0000 is shown as #ff0000. The current
        // swatch gets a thicker 3 px ring.
        swatch->setStyleSheet(QStringLiteral("background: #%1; border-radius: 15px; border: %2;")
                                  .arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                  .arg(current ? QStringLiteral("3px solid #E7A86D")
                                               : QStringLiteral("1px solid #D8D2CA")));
    }
}
