#pragma once

#include <QAbstractButton>

// The round previous/next buttons on the preview's edges, painted as a chevron on a dark disc.
class ArrowButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Direction { Left, Right };

    ArrowButton(const QString &objectName, Direction direction, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Direction m_direction;
};
