#pragma once

#include <QVariantAnimation>
#include <QWidget>

// A side arrow of the album viewer: a 38 x 62 touch target with a chevron on a dark pill. It fades
// in and out and takes no pointer input while hidden, so a click there reaches the photo.
class CloudPhotoSideArrow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 38;
    static constexpr int kHeight = 62;
    static constexpr int kFadeMilliseconds = 220;

    enum class Side { left, right };

    explicit CloudPhotoSideArrow(Side side, QWidget *parent = nullptr);

    Side side() const { return m_side; }
    // Where the arrow is heading (it fades there).
    bool isShown() const { return m_shown; }
    void setShown(bool shown);
    qreal opacity() const { return m_opacity; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Side m_side;
    bool m_shown = true;
    bool m_pressed = false;
    qreal m_opacity = 1.0;
    QVariantAnimation m_fade;
};
