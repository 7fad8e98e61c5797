#pragma once

#include <QFrame>

// What the grid shows while no PC is registered.
class EmptyServerCard : public QFrame
{
    Q_OBJECT
public:
    explicit EmptyServerCard(QWidget *parent = nullptr);
};
