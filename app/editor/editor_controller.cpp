#include "editor/editor_controller.h"

#include "editor/editor_headless_playback.h"

#include <algorithm>
#include <cmath>

EditorController::EditorController(QObject *parent)
    : EditorController(Options{}, parent)
{
}

EditorController::EditorController(Options options, QObject *parent)
    : QObject(parent)
    , m_project(std::move(options.clock))
    , m_filePicker(std::move(options.filePicker))
{
    m_playback = options.playbackFactory ? options.playbackFactory(m_project)
                                         : std::make_unique<EditorHeadlessPlayback>(m_project);
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setInterval(kToastMs);
    connect(&m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast.clear();
        emit toastHidden();
    });
}

EditorController::~EditorController() = default;

void EditorController::setInspectorTab(int tab)
{
    if (m_project.selection.inspectorTab == tab)
        return;
    m_project.selection.inspectorTab = tab;
    emit selectionChanged();
}

void EditorController::showToast(const QString &text)
{
    m_toast = text;
    m_toastTimer.start();
    emit toast(text);
}
