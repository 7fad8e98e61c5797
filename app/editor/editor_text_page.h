#pragma once

#include <QString>
#include <QWidget>

class EditorController;
class EditorInspectorSlider;
class EditorLyricsEditor;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The inspector's "가사·텍스트" page: pasted lyrics placed on the timeline, a free text, the live
// sync panel, and the selected text's wording, times, size, position, weight and colour.
class EditorTextPage : public QWidget
{
    Q_OBJECT
public:
    EditorTextPage(EditorController &controller, EditorLyricsEditor &lyrics, QWidget *parent = nullptr);

    void refresh();

private:
    EditorController &m_controller;
    EditorLyricsEditor &m_lyrics;
    QPlainTextEdit *m_input;
    QPushButton *m_syncStart;
    QWidget *m_syncPanel;
    QLabel *m_syncStatus;
    QPushButton *m_syncStamp;
    QPushButton *m_syncCancel;
    QPushButton *m_syncFinish;
    QLabel *m_noSelection;
    QWidget *m_selected;
    QLineEdit *m_text;
    EditorInspectorSlider *m_start;
    EditorInspectorSlider *m_end;
    EditorInspectorSlider *m_size;
    EditorInspectorSlider *m_y;
    QCheckBox *m_bold;
    QList<QPushButton *> m_colors;
    // The text field is recreated (its contents reset) only when this changes.
    QString m_shownTextKey;
};
