#pragma once

#include <QWidget>

class EditorController;
class QLabel;
class QPushButton;

// The inspector's "효과" page: the selected text's animation chosen from nine tiles.
class EditorEffectsPage : public QWidget
{
    Q_OBJECT
public:
    explicit EditorEffectsPage(EditorController &controller, QWidget *parent = nullptr);

    void refresh();

private:
    EditorController &m_controller;
    QLabel *m_noSelection;
    QWidget *m_grid;
    QList<QPushButton *> m_tiles;
};
