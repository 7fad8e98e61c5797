#pragma once

#include <QWidget>

// The dimmed layer over the whole library screen while the first full reload runs, with its card
// and an indeterminate progress bar.
class FirstCloudSyncOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit FirstCloudSyncOverlay(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
