#pragma once

#include "server/server_pc_row.h"

#include <QDateTime>
#include <QFrame>

// One PC of the dashboard's grid: a square card with its label, state, name, login and work.
class ServerPcCard : public QFrame
{
    Q_OBJECT
public:
    ServerPcCard(const ServerPcRow &row, int position, bool thisPc, const QDateTime &now, int side,
                 QWidget *parent = nullptr);

    int position() const { return m_position; }

signals:
    void clicked(int position);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_position;
};
