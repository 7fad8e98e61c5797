// One uploadCompressedVideo run against a local cloud, timed; prints "seconds N".
// Signs up a throwaway account and family first (not timed).
// Usage: pc_upload_service_bench <client.json> <compressed mp4> <original file>
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "core/pc_secure_store.h"
#include "pipeline/pc_upload_api.h"
#include "pipeline/pc_upload_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The session of a throwaway bench account needs no keyring.
class MemoryStore : public PcSecureStore
{
public:
    // Keeps values only in this process's memory; reading a key never written gives an empty
    // string, the QHash default.
    QCoro::Task<QString> read(const QString &key) override
    {
        const QString value = m_values.value(key);
        co_return value;
    }
    QCoro::Task<void> write(const QString &key, const QString &value) override
    {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(const QString &key) override
    {
        m_values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> m_values;
};

// "ffmpeg" for the stages that run FFmpeg or FFprobe, "upload" for the ones that send files,
// "row" for the row write and the end.
QString kindOfStage(const QString &title, const QString &detail)
{
    // Stages are told apart by the exact Korean titles the upload service announces, and any title
    // not matched below counts as "row"; for example, a title ending in "생성중" counts as ffmpeg.
    if (title == QStringLiteral("업로드 준비중") || title.endsWith(QStringLiteral("생성중")))
        return QStringLiteral("ffmpeg");
    // This one title covers two kinds of work, so the detail decides: a detail ending in ".mp4"
    // counts as sending the file, and anything else counts as FFmpeg work.
    if (title == QStringLiteral("피드 영상 재생 준비중"))
        return detail.endsWith(QStringLiteral(".mp4")) ? QStringLiteral("upload") : QStringLiteral("ffmpeg");
    if (title.endsWith(QStringLiteral("업로드중")) || title == QStringLiteral("원본 업로드 생략"))
        return QStringLiteral("upload");
    return QStringLiteral("row");
}

// Signs up, creates a family and then times one uploadCompressedVideo. Results leave through
// seconds and failure, and every PcError or standard exception is caught so that waitFor in main
// returns.
QCoro::Task<void> run(BackendClient &client, PcUploadApi &api, QString compressed, QString original, double *seconds,
                      QString *failure)
{
    try {
        // The current milliseconds make each run's address new, so repeated runs never sign up an
        // address that already exists.
        const QString email = QStringLiteral("bench-%1@example.com").arg(QDateTime::currentMSecsSinceEpoch());
        const auto session = co_await client.auth().signUp(email, QStringLiteral("bench password 1"));
        if (!session)
            throw PcError(QStringLiteral("sign-up gave no session"));
        const QString userId = session->user.id;
        const QJsonObject family{{QStringLiteral("name"), QStringLiteral("bench")},
                                 {QStringLiteral("owner_user_id"), userId},
                                 {QStringLiteral("group_type"), QStringLiteral("family")}};
        // select() after insert asks for the inserted row back; the family id is read from the
        // first row returned.
        BackendQuery insert = client.from(QStringLiteral("families"));
        insert.insert(family).select();
        const QJsonArray rows = co_await insert.execute();
        const QString familyId = rows.at(0).toObject().value(QStringLiteral("id")).toString();

        PcUploadService service(client, api);
        PcUploadService::VideoUpload upload;
        upload.compressedFile = compressed;
        upload.originalFile = original;
        upload.familyId = familyId;
        upload.takenAt = QDateTime::currentDateTime();
        upload.uploadQuality = QStringLiteral("bench");
        QElapsedTimer clock;
        // Where the time goes: each stage runs until the next one is announced; the probe of the
        // compressed file comes before the first announcement.
        auto spent = std::make_shared<QMap<QString, double>>();
        // The map, stage name and mark are shared through shared_ptr, so the close copy inside
        // onStage and the local one update the same state. The first stage is "ffmpeg" because the
        // probe of the compressed file runs before any announcement.
        auto current = std::make_shared<QString>(QStringLiteral("ffmpeg"));
        auto mark = std::make_shared<qint64>(0);
        // Charges the time since the last mark to the current stage and moves the mark; for
        // example, a mark at 1.2 s and now at 3.0 s adds 1.8 s to that stage.
        const auto close = [&clock, spent, current, mark] {
            const qint64 now = clock.nsecsElapsed();
            (*spent)[*current] += static_cast<double>(now - *mark) / 1e9;
            *mark = now;
        };
        // Each announcement closes the previous stage before naming the new one, so the part
        // totals add up to the whole measured time.
        upload.onStage = [close, current](const QString &title, const QString &detail) {
            close();
            *current = kindOfStage(title, detail);
        };
        // The clock starts only now, so sign-up and family creation stay outside the measured
        // seconds.
        clock.start();
        co_await service.uploadCompressedVideo(std::move(upload));
        // Charges the time after the last announcement to the last stage.
        close();
        *seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // QMap iterates in key order, so the parts print alphabetically: ffmpeg, row, upload.
        for (auto it = spent->cbegin(); it != spent->cend(); ++it)
            std::printf("part %s %.3f\n", qPrintable(it.key()), it.value());
    } catch (const PcError &error) {
        *failure = error.message();
    } catch (const std::exception &error) {
        *failure = QString::fromUtf8(error.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: pc_upload_service_bench <client.json> <compressed mp4> <original file>\n");
        return 2;
    }
    QFile configFile(args.at(1));
    if (!configFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }
    // A file that does not hold a JSON object gives an empty object, so the URLs and the key
    // become empty strings rather than failing here.
    const QJsonObject config = QJsonDocument::fromJson(configFile.readAll()).object();
    BackendClient client(config.value(QStringLiteral("backend_url")).toString(),
                         config.value(QStringLiteral("anon_key")).toString(), std::make_shared<MemoryStore>());
    PcUploadApi api(config.value(QStringLiteral("worker_url")).toString());
    double seconds = 0;
    QString failure;
    // Runs the event loop until the whole sign-up and upload task has finished.
    QCoro::waitFor(run(client, api, args.at(2), args.at(3), &seconds, &failure));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("seconds %.3f\n", seconds);
    return 0;
}
