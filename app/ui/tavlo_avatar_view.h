#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

// A round avatar: the image behind a URL, or a letter on an orange disc while there is none or it
// fails to load. In hover mode it draws an edit sign over itself.
class TavloAvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit TavloAvatarView(int diameter, QWidget *parent = nullptr);

    void setAvatar(const QString &url, const QString &letter);
    void setEditSignShown(bool shown);

    const QString &url() const { return m_url; }
    const QString &letter() const { return m_letter; }
    bool hasImage() const { return !m_image.isNull(); }
    // Whether the image of the current address is still being fetched.
    bool loading() const { return !m_pending.isNull(); }

    // The first letter of the trimmed name in upper case; "T" for a blank name.
    static QString initialOf(const QString &name);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _onReplyFinished(QNetworkReply *reply, const QString &url);

    int m_diameter;
    QString m_url;
    QString m_letter = QStringLiteral("T");
    QImage m_image;
    bool m_editSign = false;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_pending;
};
