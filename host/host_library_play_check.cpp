/*
 * Runs `library play-check`. After a full sync of the signed-in family, it resolves each given id
 * to the file the viewer would use under the chosen filter and tries that file. Photos are
 * downloaded and decoded. Videos play silently until enough frames arrive, the media ends, the
 * player fails or a time limit passes. Each id gets one tab-separated line on out. Unknown ids
 * give kExitFailure, and anything that did not show gives kExitNotPlayed.
 * chooseOffscreenWithoutDisplay lets the player run on a Unix machine without a display.
 */
#include "host_library_play_check.h"

#include "host_library_command.h"
#include "host_session.h"

#include "cloud/cloud_playback_selection.h"
#include "cloud/cloud_preview_rules.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_config.h"
#include "ui/tavlo_media_player.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <memory>
#include <optional>

namespace {

const char *const kUsage =
    "usage: tavlo_pc_uploader library play-check [--filter all|cloudRaw|originalRaw|feedFile|pcPending] ID...\n";

// What one playback attempt saw.
struct PlayOutcome
{
    // Counts only valid frames; size is the last valid frame's size.
    int frames = 0;
    QSize size;
    QString error; // empty when it played
};

// Ends one attempt at the first of: enough frames, the end of the media, a player error, the limit.
class PlayWatch : public QObject
{
    Q_OBJECT
public:
    PlayWatch(TavloMediaPlayer &player, int framesWanted, int limitMs)
    {
        connect(player.videoSink(), &QVideoSink::videoFrameChanged, this, [this, framesWanted](const QVideoFrame &frame) {
            // Frames that arrive after the attempt ended are ignored.
            if (!frame.isValid() || m_done)
                return;
            ++outcome.frames;
            outcome.size = frame.size();
            if (outcome.frames >= framesWanted)
                finish({});
        });
        connect(&player, &TavloMediaPlayer::failed, this, [this](const QString &message) { finish(message); });
        connect(&player, &TavloMediaPlayer::finished, this, [this] {
            // Reaching the end without a single frame counts as a failure.
            finish(outcome.frames > 0 ? QString() : QStringLiteral("the media ended without a picture"));
        });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this, limitMs] {
            // Integer division: a limit of 2500 ms is reported as 2 s.
            finish(QStringLiteral("%1 frames within %2 s").arg(outcome.frames).arg(limitMs / 1000));
        });
        m_limit.start(limitMs);
    }

    bool done() const { return m_done; }
    PlayOutcome outcome;

signals:
    void ended();

private:
    void finish(const QString &error)
    {
        // The first ending wins, and every later signal is ignored.
        if (m_done)
            return;
        m_done = true;
        m_limit.stop();
        outcome.error = error;
        emit ended();
    }

    QTimer m_limit;
    bool m_done = false;
};

QCoro::Task<PlayOutcome> playVideo(QUrl url)
{
    TavloMediaPlayer player(nullptr, TavloMediaPlayer::Audio::Silent);
    // The watch connects before the source is set and play starts, so early frames or errors are
    // not lost.
    PlayWatch watch(player, HostLibraryPlayCheck::kFramesWanted, HostLibraryPlayCheck::kPlayLimitMs);
    player.setSource(url);
    player.play();
    // Playback may already have ended during play(), so the wait happens only if it has not.
    if (!watch.done())
        co_await qCoro(&watch, &PlayWatch::ended);
    // The outcome is copied before the player is released, since the player and the watch are
    // local to this call.
    PlayOutcome outcome = watch.outcome;
    player.release();
    co_return outcome;
}

// The photo's image fetched and decoded: its size, or the reason it cannot be shown.
QCoro::Task<std::pair<QSize, QString>> decodeImage(QNetworkAccessManager &network, QUrl url)
{
    QNetworkRequest request(url);
    // The download gets the same time limit as a video attempt.
    request.setTransferTimeout(HostLibraryPlayCheck::kPlayLimitMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        co_return std::pair{QSize(), reply->errorString()};
    QByteArray bytes = reply->readAll();
    // The image is decoded from memory, so nothing is written to disk.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull())
        co_return std::pair{QSize(), QStringLiteral("undecodable image: ") + reader.errorString()};
    co_return std::pair{image.size(), QString()};
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QCoro::Task<int> playCheck(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const std::optional<CloudFilter> chosen = HostLibraryCommand::filterOption(line, err);
    if (!chosen) {
        err << kUsage;
        co_return HostLibraryPlayCheck::kExitUsage;
    }
    const CloudFilter filter = *chosen;
    const QStringList ids = line.positional.mid(1);
    // Besides --filter, only the global connection and config options are accepted.
    for (const QString &option : line.options.keys()) {
        if (option != QLatin1String("filter") && option != QLatin1String("config") && option != QLatin1String("verbose")
            && option != QLatin1String("backend-url") && option != QLatin1String("anon-key")
            && option != QLatin1String("worker-url")) {
            err << "play-check does not take --" << option << "\n" << kUsage;
            co_return HostLibraryPlayCheck::kExitUsage;
        }
    }
    if (ids.isEmpty()) {
        err << "play-check needs at least one item id\n" << kUsage;
        co_return HostLibraryPlayCheck::kExitUsage;
    }

    HostSession session(config);
    auto open = session.restoreSignIn(err);
    const std::optional<PcLoginResult> signedIn = co_await std::move(open);
    if (!signedIn)
        co_return HostLibraryPlayCheck::kExitFailure;
    if (signedIn->familyId.trimmed().isEmpty()) {
        err << "error: the signed-in account is a processing-server account without a family library\n";
        co_return HostLibraryPlayCheck::kExitFailure;
    }

    // The library as the screen loads it, so items read exactly as the dialog gets them.
    CloudTabController controller(*session.client, signedIn->familyId, config.workerUrl);
    co_await controller._fullSync(false);
    if (!controller.errorText().isEmpty()) {
        err << "error: reload failed: " << controller.errorText() << "\n";
        co_return HostLibraryPlayCheck::kExitFailure;
    }

    QNetworkAccessManager network;
    bool unknown = false;
    bool notPlayed = false;
    for (const QString &id : ids) {
        const CloudMediaItem *item = nullptr;
        // A linear search for an exact, untrimmed id match.
        for (const CloudMediaItem &candidate : controller.items()) {
            if (candidate.id == id) {
                item = &candidate;
                break;
            }
        }
        if (!item) {
            err << "error: no library item " << id << " in the family\n";
            err.flush();
            unknown = true;
            continue;
        }
        if (!item->isVideo()) {
            // An empty key means the filter leaves this photo no file, which is reported without a
            // download.
            const QString key = CloudPreviewRules::_resolvePhotoImageKey(*item, filter);
            if (key.isEmpty()) {
                out << id << "\t" << QStringLiteral("이미지를 불러올 파일이 없어요.") << "\n";
                notPlayed = true;
            } else {
                auto decoding = decodeImage(network, QUrl(controller._mediaUrlForKey(key)));
                const auto [size, error] = co_await std::move(decoding);
                out << id << "\t" << QStringLiteral("사진") << "\t" << key << "\t"
                    << (error.isEmpty() ? sizeText(size) : QStringLiteral("이미지를 불러오지 못했어요. ") + error) << "\n";
                notPlayed = notPlayed || !error.isEmpty();
            }
            out.flush();
            continue;
        }
        // Videos resolve a key and label the same way the player dialog does.
        const CloudPlaybackSelection selection = CloudPlaybackSelection::_resolvePlayback(*item, filter);
        if (!selection.hasKey()) {
            out << id << "\t" << CloudPlaybackSelection::noPlayableFileMessage() << "\n";
            out.flush();
            notPlayed = true;
            continue;
        }
        auto playing = playVideo(QUrl(controller._mediaUrlForKey(selection.key)));
        const PlayOutcome outcome = co_await std::move(playing);
        out << id << "\t" << selection.label << "\t" << selection.key << "\t"
            << (outcome.error.isEmpty()
                    ? QStringLiteral("%1 frames %2").arg(outcome.frames).arg(sizeText(outcome.size))
                    : CloudPlaybackSelection::playbackErrorMessage(outcome.error))
            << "\n";
        out.flush();
        notPlayed = notPlayed || !outcome.error.isEmpty();
    }
    // Teardown happens after every id has been checked.
    controller.teardown();
    // Unknown ids outrank failed plays in the exit code.
    if (unknown)
        co_return HostLibraryPlayCheck::kExitFailure;
    co_return notPlayed ? HostLibraryPlayCheck::kExitNotPlayed : HostLibraryPlayCheck::kExitOk;
}

} // namespace

bool HostLibraryPlayCheck::handles(const HostCommandLine &line)
{
    return line.command == QLatin1String("library") && line.positional.value(0) == QLatin1String("play-check");
}

void HostLibraryPlayCheck::chooseOffscreenWithoutDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Only when no platform is set and neither an X nor a Wayland display exists. It must run
    // before the Qt GUI application is created, because the platform plugin is chosen then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

QCoro::Task<int> HostLibraryPlayCheck::run(HostCommandLine line, PcConfig config, QTextStream &out, QTextStream &err)
{
    auto command = [&]() -> QCoro::Task<int> { return playCheck(line, config, out, err); };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}

#include "host_library_play_check.moc"
