#pragma once

#include "editor/editor_enums.h"

#include <QAbstractButton>

// One card of the editor's start screen: a frame in the ratio's shape with a phone or video sign,
// the ratio's title and caption. Clicking it chooses the ratio.
class EditorRatioCard : public QAbstractButton
{
    Q_OBJECT
public:
    explicit EditorRatioCard(ProjectRatio ratio, QWidget *parent = nullptr);

    ProjectRatio ratio() const { return m_ratio; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ProjectRatio m_ratio;
};
