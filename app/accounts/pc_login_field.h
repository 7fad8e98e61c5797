#pragma once

#include <QIcon>
#include <QLineEdit>

// One input of the sign-in page: a hint, a leading icon, a light fill, and the keyboard's action
// key moving on to the next input.
class PcLoginField : public QLineEdit
{
    Q_OBJECT

public:
    PcLoginField(const QString &objectName, const QString &hint, const QIcon &icon, QWidget *parent = nullptr);
};
