#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>

// "작업 내역" / "오류 작업": the jobs a PC holds or handled, one block each.
class ServerJobListDialog : public QDialog
{
    Q_OBJECT
public:
    ServerJobListDialog(const QString &title, const QString &serverName, const QList<QJsonObject> &jobs,
                        QWidget *parent = nullptr);
};
