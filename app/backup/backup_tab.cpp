/*
 * Builds the backup screen as a widget around a BackupController that it owns, and keeps every
 * widget in step with that controller's state. The buttons route to the controller: picking a
 * folder and choosing a kind set its fields, the start button asks for confirmation and then
 * awaits the controller's run, and stopping asks the controller to cancel. Each changed() signal
 * from the controller calls _refresh, which rewrites the labels, progress bars, enabled states and
 * the task overlay from the controller's getters. The page keeps no run state of its own.
 */
#include "backup/backup_tab.h"

#include "backup/backup_controller.h"
#include "core/pc_error.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_folder_chooser.h"
#include "ui/tavlo_progress_bar.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"
#include "workspace/tavlo_task_overlay.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Same teal as the checked kind card's border and the path sign's colour; here it tints the
// overall progress bar.
const QString kAccent = QStringLiteral("#1A9AA8");

// The style is scoped with the "QFrame#<name>" selector, so the rounded background and border
// apply to this frame only and not to the QFrame-derived labels placed inside it.
QFrame *card(const QString &objectName, const QString &background = QStringLiteral("white"),
             const QString &border = QStringLiteral("#ECE4DA"))
{
    auto *frame = new QFrame;
    frame->setObjectName(objectName);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 18px; border: 1px solid %3; }")
                             .arg(objectName, background, border));
    return frame;
}

QLabel *label(const QString &objectName, const QString &text, const QString &style, bool wrap = true)
{
    auto *made = new QLabel(text);
    made->setObjectName(objectName);
    made->setWordWrap(wrap);
    // The caller's style is extended with a transparent background and no border, so the label
    // shows the card colour behind it instead of drawing its own box.
    made->setStyleSheet(style + QStringLiteral(" background: transparent; border: none;"));
    return made;
}

// Primary buttons are filled dark and secondary ones are outlined white; both grey out their
// colours when disabled and share the 44-pixel minimum height.
QPushButton *button(const QString &objectName, bool primary)
{
    auto *made = new QPushButton;
    made->setObjectName(objectName);
    made->setCursor(Qt::PointingHandCursor);
    made->setMinimumHeight(44);
    made->setStyleSheet(primary ? QStringLiteral("QPushButton { background: #0B1B3A; color: white; border: none;"
                                                 " border-radius: 12px; font-weight: bold; padding: 0 18px; }"
                                                 " QPushButton:disabled { background: #9AA3B5; }")
                                : QStringLiteral("QPushButton { background: white; color: #0B1B3A;"
                                                 " border: 1px solid #D8CFC4; border-radius: 12px;"
                                                 " font-weight: bold; padding: 0 18px; }"
                                                 " QPushButton:disabled { color: #9AA3B5; }"));
    return made;
}

} // namespace

BackupTab::BackupTab(BackendClient &client, const QString &workerUrl, const QString &familyId, QWidget *parent)
    : QWidget(parent)
    , m_controller(new BackupController(client, workerUrl, familyId, this))
{
    setObjectName(QStringLiteral("backupTab"));
    // The window colour is only painted when auto-fill is on, so the page shows the theme
    // background behind the scroll area.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(pal);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the scroll area and the viewport's content widget get the page colour; otherwise the
    // viewport would paint its default background around the centred column.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: #F7F3EE; }"));
    auto *content = new QWidget;
    // The column is capped at kMaxContentWidth, and the centre row with stretches on both sides
    // (built further down) keeps it centred on wide windows.
    content->setMaximumWidth(kMaxContentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 22, 24, 28);
    column->setSpacing(16);

    // Header card.
    auto *header = card(QStringLiteral("backupHeaderCard"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(22, 18, 18, 18);
    auto *headerText = new QVBoxLayout;
    QLabel *title = label(QStringLiteral("backupTitle"), QStringLiteral("PC 백업"),
                          QStringLiteral("color: #0B1B3A; font-size: 20pt; font-weight: bold;"), false);
    headerText->addWidget(title);
    headerText->addWidget(label(QStringLiteral("backupSubtitle"), QStringLiteral("원하는 폴더에 추억을 안전하게 내려받아요."),
                                QStringLiteral("color: #4A5468; font-size: 10.5pt;")));
    headerRow->addLayout(headerText, 1);
    m_headerPick = button(QStringLiteral("backupHeaderPick"), false);
    m_headerPick->setText(QStringLiteral("폴더 선택"));
    headerRow->addWidget(m_headerPick, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // Main card.
    auto *main = card(QStringLiteral("backupMainCard"));
    auto *mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(22, 20, 22, 22);
    mainColumn->setSpacing(14);
    mainColumn->addWidget(label(QStringLiteral("backupMainTitle"), QStringLiteral("PC · NAS 안전 백업"),
                                QStringLiteral("color: #0B1B3A; font-size: 14pt; font-weight: bold;")));
    mainColumn->addWidget(label(QStringLiteral("backupMainText"),
                                QStringLiteral("압축본 또는 진짜 원본을 골라 패밀리 폴더 안에 한 번에 모아 내려받습니다.\n"
                                               "진짜 원본은 파일 크기 검증이 완료된 경우에만 삭제 허가 도장이 찍힙니다."),
                                QStringLiteral("color: #4A5468; font-size: 10pt;")));

    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(12);
    // One checkable card per kind, in the screen order that all() defines; object names carry the
    // option word, for example "backupKind_original".
    for (const BackupKindInfo &info : BackupKindInfo::all()) {
        auto *kindCard = new QPushButton;
        kindCard->setObjectName(QStringLiteral("backupKind_") + info.option);
        kindCard->setCheckable(true);
        kindCard->setCursor(Qt::PointingHandCursor);
        kindCard->setMinimumHeight(104);
        kindCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        kindCard->setStyleSheet(QStringLiteral(
            "QPushButton { background: #FBF8F4; border: 1px solid #ECE4DA; border-radius: 14px; text-align: left; }"
            " QPushButton:checked { background: #E6F5F6; border: 2px solid #1A9AA8; }"));
        auto *inner = new QVBoxLayout(kindCard);
        inner->setContentsMargins(14, 12, 14, 12);
        QLabel *word = label(QStringLiteral("backupKindWord_") + info.option, info.word,
                             QStringLiteral("color: #0B1B3A; font-size: 12pt; font-weight: bold;"), false);
        QLabel *text = label(QStringLiteral("backupKindText_") + info.option, info.description,
                             QStringLiteral("color: #4A5468; font-size: 9.5pt;"));
        // The labels let mouse events pass through, so a click on the text still reaches the card
        // button underneath.
        for (QLabel *part : {word, text})
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(word);
        inner->addWidget(text, 1);
        // The kind is copied out of the loop's reference so the lambda captures a value.
        const BackupKind kind = info.kind;
        // Clicking toggles a checkable button by itself, and clicking the already checked card
        // would uncheck it; _changeKind refreshes afterwards, which resets every card's checked
        // state to the controller's kind.
        connect(kindCard, &QPushButton::clicked, this, [this, kind] { _changeKind(kind); });
        m_kindCards.insert(kind, kindCard);
        kinds->addWidget(kindCard, 1);
    }
    mainColumn->addLayout(kinds);

    auto *pathCard = card(QStringLiteral("backupPathCard"), QStringLiteral("#F4F6FA"), QStringLiteral("#E1E6EF"));
    auto *pathRow = new QHBoxLayout(pathCard);
    pathRow->setContentsMargins(14, 10, 14, 10);
    pathRow->addWidget(label(QStringLiteral("backupPathSign"), QStringLiteral("저장 위치"),
                             QStringLiteral("color: #1A9AA8; font-size: 10pt; font-weight: bold;"), false));
    m_path = label(QStringLiteral("backupPath"), QString(), QStringLiteral("color: #0B1B3A; font-size: 10pt;"));
    // Only text selection is enabled, so the user can copy the chosen path but not edit it.
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathRow->addWidget(m_path, 1);
    mainColumn->addWidget(pathCard);

    auto *progress = card(QStringLiteral("backupProgressCard"), QStringLiteral("#FBF8F4"));
    auto *progressColumn = new QVBoxLayout(progress);
    progressColumn->setContentsMargins(16, 14, 16, 14);
    progressColumn->setSpacing(10);
    m_status = label(QStringLiteral("backupStatus"), QString(), QStringLiteral("color: #0B1B3A; font-size: 10.5pt;"));
    progressColumn->addWidget(m_status);
    m_overall = TavloProgressBar::make(QStringLiteral("backupOverallBar"), 10, kAccent);
    progressColumn->addWidget(m_overall);
    m_file = TavloProgressBar::make(QStringLiteral("backupFileBar"), 5, QStringLiteral("#F28C28"));
    progressColumn->addWidget(m_file);
    auto *counts = new QHBoxLayout;
    counts->setSpacing(18);
    m_total = label(QStringLiteral("backupTotal"), QString(), QStringLiteral("color: #4A5468; font-size: 10pt;"), false);
    m_done = label(QStringLiteral("backupDone"), QString(), QStringLiteral("color: #2E9E5B; font-size: 10pt; font-weight: bold;"), false);
    m_failed = label(QStringLiteral("backupFailed"), QString(), QStringLiteral("color: #C95050; font-size: 10pt; font-weight: bold;"), false);
    counts->addWidget(m_total);
    counts->addWidget(m_done);
    counts->addWidget(m_failed);
    counts->addStretch(1);
    progressColumn->addLayout(counts);
    mainColumn->addWidget(progress);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_left = button(QStringLiteral("backupLeftButton"), false);
    m_start = button(QStringLiteral("backupStartButton"), true);
    buttons->addWidget(m_left, 1);
    buttons->addWidget(m_start, 1);
    mainColumn->addLayout(buttons);
    column->addWidget(main);
    column->addStretch(1);

    auto *centre = new QWidget;
    auto *centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    centreRow->addStretch(0);
    centreRow->addWidget(content, 1);
    centreRow->addStretch(0);
    scroll->setWidget(centre);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The overlay is a child of the page and stays hidden until _refresh sees a run.
    m_overlay = new TavloTaskOverlay(this);
    m_overlay->hide();

    connect(m_headerPick, &QPushButton::clicked, this, [this] { _pickFolder(); });
    // One button with two roles: while a run is going it requests a stop, otherwise it opens the
    // folder chooser. Its text is switched to match in _refresh.
    connect(m_left, &QPushButton::clicked, this, [this] {
        if (m_controller->running())
            _requestCancel();
        else
            _pickFolder();
    });
    connect(m_start, &QPushButton::clicked, this, [this] {
        // The run reports every failure in the status text; nothing escapes it.
        QCoro::Task<void> run = _downloadAll();
        Q_UNUSED(run);
    });
    // Every later change of controller state reaches the widgets only through this signal; the
    // direct call below fills them once at construction.
    connect(m_controller, &BackupController::changed, this, &BackupTab::_refresh);
    _refresh();
}

BackupTab::~BackupTab() = default;

void BackupTab::_pickFolder()
{
    // The folder cannot be changed during a run, which matches the disabled header button and the
    // controller's own refusal.
    if (m_controller->running())
        return;
    try {
        const std::optional<QString> chosen = TavloFolderChooser::chooseFolder(
            this, QStringLiteral("TA:VLO 백업 파일을 저장할 폴더를 선택해 주세요."), m_controller->folder());
        // A cancelled chooser returns no value and leaves the current folder unchanged.
        if (chosen)
            m_controller->setFolder(*chosen);
    } catch (const PcError &error) {
        // A PcError from the chooser is shown as a four-second toast instead of propagating out of
        // the click handler.
        TavloToast::show(this, QStringLiteral("폴더 선택 실패: ") + error.message(), 4000);
    }
}

void BackupTab::_changeKind(BackupKind kind)
{
    m_controller->_changeKind(kind);
    // Refreshed right away so the cards' checked states follow the controller even when the kind
    // did not change.
    _refresh();
}

void BackupTab::_requestCancel()
{
    m_controller->_requestCancel();
}

QString BackupTab::confirmationTitle(BackupKind kind)
{
    // For example, the original kind gives "진짜 원본 전체 백업".
    return BackupKindInfo::of(kind).word + QStringLiteral(" 전체 백업");
}

QString BackupTab::confirmationText(BackupKind kind)
{
    QString text = BackupKindInfo::of(kind).description +
                   QStringLiteral("\n\n선택한 폴더의 패밀리 폴더 안에 파일을 모아서 내려받고, 다운로드가 끝난 뒤 파일 "
                                  "크기도 확인합니다.");
    // Only the original kind adds the note about later deletion, because only verified originals
    // are stamped.
    if (kind == BackupKind::original)
        text += QStringLiteral("\n\n검증이 끝난 원본만 나중에 R2 삭제 버튼의 대상이 됩니다.");
    return text;
}

// Order of steps: refuse while a run is going, open the chooser when no folder is set, stop if it
// is still blank, confirm, then run. The controller's run receives no folder, so it uses the
// chosen one.
QCoro::Task<void> BackupTab::_downloadAll()
{
    if (m_controller->running())
        co_return;
    if (m_controller->folder().isEmpty())
        _pickFolder();
    if (m_controller->folder().isEmpty())
        co_return;
    const BackupKind kind = m_controller->kind();
    const QString answer = TavloDialogs::ask(this, confirmationTitle(kind), confirmationText(kind),
                                             {QStringLiteral("취소"), QStringLiteral("백업 시작")});
    // Any answer other than the start label, including "취소", ends here without touching the
    // controller.
    if (answer != QStringLiteral("백업 시작"))
        co_return;
    // The controller is this page's child: when the page goes, the run ends without touching it.
    auto run = m_controller->_downloadAll();
    co_await std::move(run);
}

void BackupTab::_refresh()
{
    // Everything shown is read back through the controller's getters, so calling this at any time
    // reproduces the same screen.
    const BackupController &state = *m_controller;
    const BackupKindInfo &info = BackupKindInfo::of(state.kind());
    const bool running = state.running();

    m_headerPick->setEnabled(!running);
    for (auto it = m_kindCards.cbegin(); it != m_kindCards.cend(); ++it) {
        it.value()->setChecked(it.key() == state.kind());
        it.value()->setEnabled(!running);
    }
    m_path->setText(state.folder().isEmpty() ? QStringLiteral("아직 저장 폴더를 선택하지 않았어요.") : state.folder());
    m_status->setText(state.statusText());
    // A 0..0 range turns the bar into a busy indicator while items are being listed. Otherwise the
    // fraction counts handled items; for example, 3 done plus 1 failed out of 8 gives 0.5, and a
    // total of 0 shows 0 instead of dividing by zero.
    if (state.listing()) {
        m_overall->setRange(0, 0);
    } else {
        m_overall->setRange(0, TavloProgressBar::kScale);
        TavloProgressBar::setFraction(*m_overall, state.total() > 0
                                                      ? double(state.done() + state.failed()) / state.total()
                                                      : 0.0);
    }
    // The per-file bar is shown only during a run; its fraction is still set so that it starts
    // from the controller's value when it reappears.
    m_file->setVisible(running);
    TavloProgressBar::setFraction(*m_file, state.fileProgress());
    m_total->setText(QStringLiteral("전체 %1개").arg(state.total()));
    m_done->setText(QStringLiteral("완료 %1개").arg(state.done()));
    m_failed->setText(QStringLiteral("실패 %1개").arg(state.failed()));
    m_left->setText(running ? QStringLiteral("백업 중단") : QStringLiteral("저장 폴더 선택"));
    m_start->setText(info.word + QStringLiteral(" 백업 시작"));
    m_start->setEnabled(!running);

    TavloTaskOverlay::Params overlay;
    overlay.visible = running;
    overlay.title = info.word + QStringLiteral(" 백업 중");
    overlay.message = state.statusText();
    overlay.done = state.done() + state.failed();
    overlay.total = state.total();
    overlay.icon = QStringLiteral("⬇");
    overlay.stageLabel = QStringLiteral("현재 파일 다운로드");
    overlay.stageProgress = state.fileProgress();
    // Once a stop has been requested, the overlay gets no onStop callback, so its button only
    // shows "중단 요청됨" and cannot send a second request.
    if (state.stopRequested()) {
        overlay.stopLabel = QStringLiteral("중단 요청됨");
    } else {
        overlay.stopLabel = QStringLiteral("현재 파일 후 백업 중단");
        overlay.onStop = [this] { _requestCancel(); };
    }
    m_overlay->setParams(std::move(overlay));
    m_overlay->setVisible(running);
    // Raised so that the overlay sits above the scroll area, which was added to the layout after
    // the overlay's creation order would place it.
    if (running)
        m_overlay->raise();
}
