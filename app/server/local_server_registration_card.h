#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class TavloSpinner;

// This PC's registration: whether it is a server PC, its host, system and address, and the
// button that registers it.
class LocalServerRegistrationCard : public QFrame
{
    Q_OBJECT
public:
    explicit LocalServerRegistrationCard(QWidget *parent = nullptr);

    void setState(bool registered, const QString &deviceLine, bool busy);
    QPushButton *button() const { return m_button; }

signals:
    void registerRequested();

private:
    QLabel *m_title;
    QLabel *m_device;
    QPushButton *m_button;
    TavloSpinner *m_spinner;
};
