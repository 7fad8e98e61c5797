/*
 * Declares a spinner of fixed size whose timer runs only from a show event to a hide event, so
 * isTurning() is false while it is hidden.
 */
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate circular progress indicator; it turns only while shown.
class TavloSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit TavloSpinner(QWidget *parent = nullptr, int diameter = 36);

    void setColor(const QColor &color);
    bool isTurning() const { return m_timer.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    QColor m_color;
    int m_diameter;
    // In degrees; the timer keeps it a multiple of 6 in 0..354.
    int m_angle = 0;
};
