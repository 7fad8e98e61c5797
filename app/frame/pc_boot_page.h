#pragma once

#include <QWidget>

class TavloSpinner;

// Shown while the start-up decision runs: the page background with one centred spinner.
class PcBootPage : public QWidget
{
    Q_OBJECT
public:
    explicit PcBootPage(QWidget *parent = nullptr);

    TavloSpinner *spinner() const { return m_spinner; }

private:
    TavloSpinner *m_spinner;
};
