#pragma once

#include "cloud/cloud_grid_mode.h"

#include <QWidget>

class QPushButton;

// The grid density switch: "5개" with a grid icon and "10개" with an apps icon, the active one
// highlighted.
class GridModeSelector : public QWidget
{
    Q_OBJECT

public:
    explicit GridModeSelector(QWidget *parent = nullptr);

    void setMode(CloudGridMode mode);
    CloudGridMode mode() const { return m_mode; }
    QPushButton *button(CloudGridMode mode) const;

signals:
    void modeSelected(CloudGridMode mode);

private:
    CloudGridMode m_mode = CloudGridMode::five;
    QPushButton *m_five;
    QPushButton *m_ten;
};
