#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The workspace's header: film icon, title, the one-line status (cut with an ellipsis) and the
// "파일 선택" and "압축 시작" buttons.
class TopBar : public QFrame
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);

    static QString titleText() { return QStringLiteral("Ta:vlo PC Uploader"); }

    void setStatus(const QString &status);
    QString status() const { return m_status; }
    // The status as shown, elided to the room it has.
    QString shownStatus() const;
    void setActions(bool pickFiles, bool startRun);

signals:
    void pickFilesClicked();
    void startRunClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _elide();

    QLabel *m_statusLabel = nullptr;
    QPushButton *m_pick = nullptr;
    QPushButton *m_start = nullptr;
    QString m_status;
};
