#pragma once

#include <QDialog>

class QRadioButton;

// "서버 역할 선택": an administrator's PC or a processing PC.
class ServerRoleDialog : public QDialog
{
    Q_OBJECT
public:
    // Preset to "admin" when `initial` trimmed is "admin", else "worker".
    explicit ServerRoleDialog(const QString &initial, QWidget *parent = nullptr);

    QString choice() const;
    void setChoice(const QString &role);

private:
    QRadioButton *m_admin;
    QRadioButton *m_worker;
};
