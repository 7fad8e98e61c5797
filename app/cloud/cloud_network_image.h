#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
#include <QNetworkAccessManager>
class QNetworkReply;
class QThreadPool;
class TavloSpinner;

// One image of the preview fetched from its media address and drawn scaled to fit, centred on the
// preview's black. The bytes are decoded off the UI thread at the size the widget shows them (again
// when the widget grows past it). An empty address and a failed fetch or decode show their texts.
class CloudNetworkImage : public QWidget
{
    Q_OBJECT

public:
    enum class State { empty, loading, loaded, failed };

    static QString emptyText() { return QStringLiteral("이미지를 불러올 파일이 없어요."); }
    static QString failedText() { return QStringLiteral("이미지를 불러오지 못했어요."); }

    // Bytes of an address fetched ahead, or empty ones (then the image fetches them itself).
    using Prefetched = std::function<QByteArray(const QString &url)>;

    // `network` is shared with the dialog (it may be null: then the image makes its own).
    explicit CloudNetworkImage(QNetworkAccessManager *network, QWidget *parent = nullptr);
    // A fetch already running gives way when the bytes are there.
    void setPrefetched(Prefetched prefetched);
    ~CloudNetworkImage() override;

    void setUrl(const QString &url);
    const QString &url() const { return m_url; }
    State state() const { return m_state; }
    // The decoded picture (at display size) while loaded.
    const QImage &image() const { return m_image; }

    // The size `source` is decoded to so that it fits `box` (device pixels); never larger than the
    // source.
    static QSize fitSize(const QSize &source, const QSize &box);
    // Decodes image bytes at most `box` big; a null image when they are not an image.
    static QImage decode(const QByteArray &bytes, const QSize &box);
    // The threads that decode images for every CloudNetworkImage.
    static QThreadPool *decoders();

signals:
    void stateChanged(CloudNetworkImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setState(State state);
    void _finished(QNetworkReply *reply);
    void _decode();
    QSize _box() const;

    QPointer<QNetworkAccessManager> m_network;
    Prefetched m_prefetched;
    QPointer<QNetworkReply> m_reply;
    QString m_url;
    State m_state = State::empty;
    QByteArray m_bytes;
    QImage m_image;
    // Bumped per address and per decode, so a late decode of an older request is dropped.
    int m_generation = 0;
    bool m_decoding = false;
    QSize m_decodedFor;
    TavloSpinner *m_spinner;
    QLabel *m_text;
};
