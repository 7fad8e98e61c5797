#pragma once

#include <QWidget>

class EditorController;
class EditorEffectsPage;
class EditorLyricsEditor;
class EditorMediaPage;
class EditorTextPage;
class QPushButton;
class QStackedWidget;

// The inspector at the right of the editing screen: the tab buttons "조정", "가사·텍스트" and "효과"
// over their three pages. Every page keeps its state; only the chosen one is shown, and the
// controller's inspector tab chooses it (selecting blocks switches it too).
class EditorInspector : public QWidget
{
    Q_OBJECT
public:
    EditorInspector(EditorController &controller, EditorLyricsEditor &lyrics, QWidget *parent = nullptr);

    void refresh();

    EditorMediaPage *mediaPage() const { return m_media; }
    EditorTextPage *textPage() const { return m_text; }
    EditorEffectsPage *effectsPage() const { return m_effects; }

private:
    EditorController &m_controller;
    QPushButton *m_tabs[3] = {};
    QStackedWidget *m_pages;
    EditorMediaPage *m_media;
    EditorTextPage *m_text;
    EditorEffectsPage *m_effects;
};
