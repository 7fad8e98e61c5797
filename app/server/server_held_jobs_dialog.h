#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <optional>

class QPushButton;
class TavloSpinner;

// "선점 작업 확인": the jobs a PC holds now, and the button that hands them back.
class ServerHeldJobsDialog : public QDialog
{
    Q_OBJECT
public:
    // `release` hands the jobs back: the count, or nothing when it failed (it says why itself).
    using Release = std::function<QCoro::Task<std::optional<int>>()>;

    ServerHeldJobsDialog(const QList<QJsonObject> &jobs, Release release, QWidget *parent = nullptr);

    QPushButton *releaseButton() const { return m_release; }
    QCoro::Task<void> _releaseAndClose();

private:
    Release m_releaseCall;
    QPushButton *m_close = nullptr;
    QPushButton *m_release = nullptr;
    TavloSpinner *m_spinner = nullptr;
};
