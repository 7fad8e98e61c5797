#pragma once

#include <QColor>
#include <QPushButton>

class TavloSpinner;

// A library button that turns a spinner at its left while its work runs (the header's reload,
// storage check and ghost cleanup, the pending filter's process button). The label stays the
// caller's; only the room for the spinner and the spinner itself come and go.
class CloudBusyButton : public QPushButton
{
    Q_OBJECT

public:
    struct Look
    {
        QColor background;
        QColor text;
        QColor border; // invalid: no border
        QColor disabledBackground;
        QColor disabledText;
    };

    static constexpr int kSpinnerDiameter = 14;
    static constexpr int kSpinnerLeft = 14;
    static constexpr int kHeight = 40;

    CloudBusyButton(const QString &objectName, const Look &look, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    TavloSpinner *spinner() const { return m_spinner; }

    // The header's navy reload look and the process button's.
    static Look navy();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _restyle();

    Look m_look;
    TavloSpinner *m_spinner;
    bool m_busy = false;
};
