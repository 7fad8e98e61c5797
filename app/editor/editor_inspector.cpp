/*
 * Builds the inspector: a row of three checkable tab buttons over a stack of three pages, each
 * page in its own vertical scroll area. The buttons never switch pages themselves; they pass their
 * index to the controller, and refresh, run at construction and on the controller's
 * selectionChanged signal, sets the checked button and the visible page from the controller's tab.
 * Every refresh also refreshes all three pages, whether shown or not.
 */
#include "editor/editor_inspector.h"

#include "editor/editor_controller.h"
#include "editor/editor_effects_page.h"
#include "editor/editor_media_page.h"
#include "editor/editor_text_page.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

EditorInspector::EditorInspector(EditorController &controller, EditorLyricsEditor &lyrics, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("editorInspector"));
    // Lets the #editorInspector background rule paint on this plain QWidget.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#editorInspector { background: #15181E; border-left: 1px solid #262A33; }"
        "QLabel { color: #F2EEE8; }"
        "QPushButton { background: #262A33; color: #F2EEE8; border-radius: 9px; padding: 7px 10px; }"
        "QPushButton:hover { background: #343944; }"
        "QPushButton:checked { background: #E7A86D; color: #15181E; font-weight: 800; }"
        "QPushButton:disabled { color: #5A5650; }"
        "QScrollArea { background: transparent; border: none; }"
        "QPlainTextEdit, QLineEdit, QComboBox { background: #1E222B; color: #F2EEE8; border: 1px solid #343944;"
        " border-radius: 8px; padding: 4px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *tabs = new QHBoxLayout;
    const QString names[] = {QStringLiteral("조정"), QStringLiteral("가사·텍스트"), QStringLiteral("효과")};
    for (int i = 0; i < 3; ++i) {
        m_tabs[i] = new QPushButton(names[i]);
        m_tabs[i]->setObjectName(QStringLiteral("inspectorTab%1").arg(i));
        m_tabs[i]->setCheckable(true);
        // The click only sets the controller's tab; the checked state and the page follow when
        // refresh runs.
        connect(m_tabs[i], &QPushButton::clicked, this, [this, i] { m_controller.setInspectorTab(i); });
        tabs->addWidget(m_tabs[i]);
    }
    layout->addLayout(tabs);

    m_media = new EditorMediaPage(controller);
    m_text = new EditorTextPage(controller, lyrics);
    m_effects = new EditorEffectsPage(controller);
    m_pages = new QStackedWidget;
    // Same order as the tab names, so the controller's tab index is also the stack index: 0 media,
    // 1 text, 2 effects.
    for (QWidget *page : {static_cast<QWidget *>(m_media), static_cast<QWidget *>(m_text),
                          static_cast<QWidget *>(m_effects)}) {
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        // With widgetResizable and no horizontal bar, each page takes the scroll area's width and
        // scrolls only vertically.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        // An ID selector clears the background of the page itself without cascading to its child
        // widgets.
        page->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(page->objectName()));
        m_pages->addWidget(scroll);
    }
    layout->addWidget(m_pages, 1);
    connect(&controller, &EditorController::selectionChanged, this, &EditorInspector::refresh);
    refresh();
}

void EditorInspector::refresh()
{
    // An out-of-range tab from the controller is clamped, e.g. 5 shows the effects page and -1 the
    // first page.
    const int tab = std::clamp(m_controller.inspectorTab(), 0, 2);
    for (int i = 0; i < 3; ++i)
        m_tabs[i]->setChecked(i == tab);
    m_pages->setCurrentIndex(tab);
    // Hidden pages refresh too, so switching tabs shows current values.
    m_media->refresh();
    m_text->refresh();
    m_effects->refresh();
}
