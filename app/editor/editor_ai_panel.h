#pragma once

#include <QDialog>

class EditorBeatStoryboard;
class EditorController;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The "AI 뮤직비디오 초안" dialog (1040 x 720): the analysis figures, the scene cards of the beat
// storyboard, copying the dance prompt and laying the timeline out along the music. Its texts and
// cards come from EditorBeatStoryboard; the dialog only shows them and forwards taps.
class EditorAiPanel : public QDialog
{
    Q_OBJECT
public:
    EditorAiPanel(EditorController &controller, EditorBeatStoryboard &storyboard, QWidget *parent = nullptr);

    static constexpr QSize kSize{1040, 720};

    void refresh();

signals:
    // "다시 분석": the tab closes the panel, analyses again and reopens it.
    void reanalyzeRequested();
    // A scene card was tapped: seek the project there (the panel closes).
    void sceneChosen(double projectMs);
    // "타임라인 자동 구성" (the panel closes).
    void applyRequested();

private:
    EditorController &m_controller;
    EditorBeatStoryboard &m_storyboard;
    QLabel *m_title;
    QLabel *m_subtitle;
    QList<QLabel *> m_metricValues;
    QList<QLabel *> m_metricCaptions;
    QPushButton *m_reanalyze;
    QWidget *m_analyzing;
    QLabel *m_analyzingText;
    QWidget *m_cards;
    QGridLayout *m_cardGrid;
    QLabel *m_note;
    QPushButton *m_copy;
    QPushButton *m_apply;
};
