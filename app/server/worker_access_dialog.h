#pragma once

#include "server/worker_access_draft.h"

#include <QDialog>

class QLabel;
class QLineEdit;

// "새 워커 계정 발급": a PC name, a worker login and the server key that pairs them. "워커 발급"
// closes it only with a draft that passes the checks; a failed check is toasted.
class WorkerAccessDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WorkerAccessDialog(const QString &serverKey, QWidget *parent = nullptr);

    WorkerAccessDraft draft() const;
    void setDraft(const WorkerAccessDraft &draft);
    // Runs the checks; closes with the draft when they pass, else toasts the first failure.
    void submit();

private:
    QLineEdit *m_name;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QLabel *m_key;
};
