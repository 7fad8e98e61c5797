#pragma once

#include <QAbstractButton>

class QLabel;
class QProgressBar;
class TavloAvatarView;

// The account header of the side panel; clicking it opens the account menu.
class SideHeader : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SideHeader(QWidget *parent = nullptr);

    // While loading, a small spinner stands where the account is shown.
    void setProfile(bool loading, const QString &displayName, const QString &email, const QString &avatarUrl);

    // The texts the header shows for a profile.
    static QString shownName(const QString &displayName);
    static QString shownEmail(const QString &email);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QWidget *m_accountRow = nullptr;
    QProgressBar *m_spinner = nullptr;
    TavloAvatarView *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    bool m_hovered = false;
    QString m_fullName;
    QString m_fullEmail;

    void _fitTexts();
};
