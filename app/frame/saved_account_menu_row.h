#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

// A row of the account menu: the signed-in account (disabled, with a check mark) or a saved
// account to switch to (with a swap sign; a right click asks for its small menu).
class SavedAccountMenuRow : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { current, saved };

    SavedAccountMenuRow(Kind kind, const QString &userId, const QString &displayName, const QString &email,
                        const QString &avatarUrl, QWidget *parent = nullptr);

    const QString &userId() const { return m_userId; }
    Kind kind() const { return m_kind; }

    static QString shownName(const QString &displayName);
    // "로그인 계정" for the signed-in row, "저장된 계정" for a saved one when the e-mail is blank.
    static QString shownEmail(Kind kind, const QString &email);
    // The letter of a saved row: of the display name, else of the e-mail, upper-cased; "T" when both are blank.
    static QString initialFor(const QString &displayName, const QString &email);
    // The object name of a saved account's row.
    static QString objectNameFor(const QString &userId);

signals:
    void activated(const QString &userId);
    void contextRequested(const QString &userId, const QPoint &globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    QString m_userId;
    bool m_hovered = false;
};
