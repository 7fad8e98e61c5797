/*
 * Finds video files in folders the user registers, marks those that match media rows of the family
 * on the backend, and makes their thumbnails with FFmpeg. Folders come from the saved registry, a
 * folder chooser or dropped paths. Each is walked off the UI thread to the subfolders that hold
 * videos, and then scanned into m_items, which is published in growing batches. Scans of a folder
 * are numbered in m_generations, so a newer scan, a removal or close() makes older coroutines stop
 * at their next check. Thumbnails are queued per item and run at most kMaxThumbnailJobs at a time,
 * with on-screen tiles first.
 */
#include "organizer/pc_media_organizer_controller.h"

#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_paths.h"
#include "core/pc_value_reader.h"
#include "core/pc_work_pool.h"
#include "organizer/pc_organizer_registry.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QPointer>
#include <QQueue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

// The columns signaturesOfRow reads; id is also the sort key that keeps paging stable.
const QString kSignatureColumns = QStringLiteral("id,title,bytes,cloud_raw_bytes,cloud_raw_deleted,"
                                                 "original_raw_name,original_raw_bytes,original_raw_deleted");
const QString kDeleteButton = QStringLiteral("PC에서 실제 삭제");
const QString kCancelButton = QStringLiteral("취소");
// Longest thumbnail file name in bytes (file systems allow 255).
constexpr int kMaxThumbnailNameBytes = 240;
// A scan shows its first items after this many and then after twice as many each time: the first
// screen fills at once, and a folder of n videos costs about log2(n) publications rather than n / 8,
// each of which re-sorts the whole list and makes the page and its grid catch up.
constexpr int kFirstPublication = 8;

// A partial thumbnail this much older than the longest run allowed belongs to no run still going.
constexpr std::chrono::minutes kPartialGrace{1};

// Entries read straight from the file system: lists are filtered by the link rule here once.
constexpr QDir::Filters kOwnFiles = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
// Directories are listed too, so the walk can descend; links are excluded here and checked again
// for each entry.
constexpr QDir::Filters kOwnEntries = QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;

// One video found by a folder listing, with its size and time read on the worker thread.
struct ListedVideo
{
    QString path;
    qint64 size = 0;
    QDateTime modified;
};

// exists tells a missing folder, which the scan reports as an error, apart from an existing folder
// with no videos.
struct FolderListing
{
    bool exists = false;
    QList<ListedVideo> videos;
};

// visited counts every folder dequeued and listed; it only feeds the log line.
struct WalkResult
{
    QStringList videoFolders;
    int visited = 0;
};

QString withoutFolder(const QString &name)
{
    // Both separators count; e.g. a\b.mp4 and a/b.mp4 both yield b.mp4, and a name with neither is
    // returned whole.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? name : name.mid(cut + 1);
}

// A leading dot starts a hidden name, not an extension.
QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot <= 0 covers both no dot and a leading dot; e.g. clip.mp4 gives clip, and .hidden stays
    // .hidden.
    return dot <= 0 ? name : name.left(dot);
}

// Partial thumbnails of runs that never finished (the program ended while FFmpeg ran) are removed
// once they are older than any run may last: none of them belongs to a run of this or another process.
void removeStalePartials(const QString &dir, std::chrono::milliseconds olderThan)
{
    // Both the cutoff and the file times are compared in UTC.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(-olderThan.count());
    // Partial names start with a dot, which QDir counts as hidden on Unix-like systems, so Hidden
    // must be asked for.
    const QFileInfoList partials =
        QDir(dir).entryInfoList({QStringLiteral(".part_*")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &partial : partials) {
        if (partial.lastModified().toUTC() < cutoff)
            QFile::remove(partial.filePath());
    }
}

FolderListing listFolderVideos(const QString &folder)
{
    FolderListing listing;
    const QFileInfo info(folder);
    // A path that is missing or not a directory returns exists false and no videos.
    listing.exists = info.isDir();
    if (!listing.exists)
        return listing;
    // The listing is sorted by name, so the later stable sort leaves files with equal times in
    // name order.
    const QFileInfoList entries = QDir(folder).entryInfoList(kOwnFiles, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The filter already drops links; these checks repeat that and keep only video extensions.
        if (!entry.isFile() || entry.isSymLink() || !PcMediaOrganizerController::isVideoFile(entry.fileName()))
            continue;
        listing.videos.append({entry.absoluteFilePath(), entry.size(), entry.lastModified()});
    }
    return listing;
}

WalkResult walkVideoFolders(const QString &root)
{
    WalkResult result;
    if (!QFileInfo(root).isDir())
        return result;
    QQueue<QString> pending;
    // The root is made absolute to match the absolute paths enqueued for its children, so the seen
    // set recognises it.
    pending.enqueue(QDir(root).absolutePath());
    QSet<QString> seen;
    // Breadth first, each folder listed once; a folder counts only for videos directly in it, not
    // for those in its subfolders.
    while (!pending.isEmpty()) {
        const QString folder = pending.dequeue();
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        ++result.visited;
        bool hasVideo = false;
        // A folder that cannot be listed answers an empty list and contributes nothing.
        const QFileInfoList entries = QDir(folder).entryInfoList(kOwnEntries, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir())
                pending.enqueue(entry.absoluteFilePath());
            else if (entry.isFile() && PcMediaOrganizerController::isVideoFile(entry.fileName()))
                hasVideo = true;
        }
        if (hasVideo)
            result.videoFolders.append(folder);
    }
    // Case-insensitive order first, with a case-sensitive tiebreak so the order is fixed; e.g.
    // Clips sorts before clips, and both before Docs.
    std::sort(result.videoFolders.begin(), result.videoFolders.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return result;
}

// The candidates that are folders with a video of their own, trimmed, blanks and repeats dropped.
QStringList videoFoldersAmong(const QStringList &candidates)
{
    QStringList kept;
    for (const QString &candidate : candidates) {
        const QString folder = candidate.trimmed();
        if (folder.isEmpty() || kept.contains(folder))
            continue;
        // Each check lists the folder on disk; _registerFolders runs this whole function on the
        // worker pool.
        if (QFileInfo(folder).isDir() && PcMediaOrganizerController::_directoryContainsVideoDirectly(folder))
            kept.append(folder);
    }
    return kept;
}

QString nonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    // A zero-byte file counts as absent; callers test for the empty string.
    return info.isFile() && info.size() > 0 ? path : QString();
}

QString elapsedMs(const QElapsedTimer &timer)
{
    return QString::number(timer.elapsed());
}

QCoro::Task<void> yieldToEventLoop()
{
    // Sleeping zero milliseconds resumes on a later turn of the event loop, so queued paint and
    // input events run first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

PcMediaOrganizerController::PcMediaOrganizerController(BackendClient *client, QString familyId, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_familyId(std::move(familyId))
{
    // Registered so these types can travel through queued signal connections and QVariant.
    qRegisterMetaType<PcOrganizerItem>();
    qRegisterMetaType<PcMediaOrganizerResult>();
    qRegisterMetaType<ThumbnailOutcome>();
    // The first runner gets these limits; setThumbnailLimits can replace it later.
    PcFfmpegRunner::Limits limits;
    limits.total = std::chrono::seconds(60);
    limits.stallThreshold = std::chrono::seconds(20);
    limits.stallWatchPeriod = std::chrono::seconds(5);
    limits.background = true;
    limits.startOffThread = true;
    m_runner = new PcFfmpegRunner(limits, this);
    // One single-shot timer gathers a burst of directory-change signals into one rescan after
    // kWatchDebounce.
    m_watchDebounce = new QTimer(this);
    m_watchDebounce->setSingleShot(true);
    m_watchDebounce->setInterval(kWatchDebounce);
    connect(m_watchDebounce, &QTimer::timeout, this, &PcMediaOrganizerController::_rescanWatchedFolder);
}

PcMediaOrganizerController::~PcMediaOrganizerController()
{
    m_shown = false;
}

// ---------------------------------------------------------------- settings

void PcMediaOrganizerController::setThumbnailLimits(const PcFfmpegRunner::Limits &limits)
{
    // Runs in flight keep the old runner (a child until this object goes); new runs use the new limits.
    // Thumbnails are started off the UI thread whatever the limits: a start holds its thread.
    PcFfmpegRunner::Limits offThread = limits;
    offThread.startOffThread = true;
    // The previous runner is not deleted; it stays a child, so close() still reaches it through
    // findChildren.
    m_runner = new PcFfmpegRunner(offThread, this);
}

void PcMediaOrganizerController::setWatchActiveFolder(bool enabled)
{
    // Whether m_watcher exists is the on or off state, so a repeated call with the same value does
    // nothing.
    if (enabled == (m_watcher != nullptr))
        return;
    if (!enabled) {
        // Deleting the watcher drops its paths, and the debounce is stopped so a pending rescan
        // does not fire after watching ends.
        delete m_watcher;
        m_watcher = nullptr;
        m_watchDebounce->stop();
        disconnect(this, &PcMediaOrganizerController::changed, this, &PcMediaOrganizerController::_followActiveFolder);
        return;
    }
    m_watcher = new QFileSystemWatcher(this);
    // Only changes of the active folder restart the debounce. Each restart pushes the rescan back,
    // so a burst of changes ends in one rescan.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        if (path == m_activeFolder)
            m_watchDebounce->start();
    });
    // Every change of the active folder is announced by changed().
    connect(this, &PcMediaOrganizerController::changed, this, &PcMediaOrganizerController::_followActiveFolder);
    // Called now so the current active folder is watched at once, without waiting for the next
    // changed().
    _followActiveFolder();
}

void PcMediaOrganizerController::setWatchDebounce(std::chrono::milliseconds delay)
{
    m_watchDebounce->setInterval(delay);
}

void PcMediaOrganizerController::_followActiveFolder()
{
    if (!m_watcher)
        return;
    const QStringList watched = m_watcher->directories();
    // changed() fires for many reasons; this returns early when the watch already matches the
    // active folder, or when neither exists.
    if (watched == QStringList{m_activeFolder} || (watched.isEmpty() && m_activeFolder.isEmpty()))
        return;
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    m_watchDebounce->stop();
    // A closed page adds no watch, though the old paths are still removed.
    if (!m_activeFolder.isEmpty() && m_shown)
        m_watcher->addPath(m_activeFolder);
}

void PcMediaOrganizerController::_rescanWatchedFolder()
{
    const QString folder = m_activeFolder;
    // Only a folder with a completed scan is rescanned, so the watch never starts a folder's first
    // load.
    if (!m_shown || folder.isEmpty() || !m_scanned.contains(folder))
        return;
    // A scan in progress may have listed the folder before the change: look again after it.
    if (m_scanning.contains(folder)) {
        m_watchDebounce->start();
        return;
    }
    // force bypasses the already-scanned check in _scan; quiet keeps the current tiles until the
    // new list is ready.
    pcDetach(_scan(folder, true, true), QStringLiteral("[ORGANIZER] WATCH RESCAN"));
}

QString PcMediaOrganizerController::registryPath() const
{
    const QString dir = m_registryDir.isEmpty() ? PcOrganizerRegistry::defaultDir() : m_registryDir;
    return dir + QLatin1Char('/') + registryFileName(m_familyId);
}

QString PcMediaOrganizerController::thumbnailDir() const
{
    return m_thumbnailDir.isEmpty() ? PcPaths::appSupportDir() + QStringLiteral("/tavlo_pc_organizer_thumbs")
                                    : m_thumbnailDir;
}

// ---------------------------------------------------------------- derived state

QStringList PcMediaOrganizerController::thumbnailQueue() const
{
    QStringList paths;
    paths.reserve(m_thumbnailQueue.size());
    // Only paths are exposed; the queue itself holds whole items, so a job has the size and time
    // that make up its thumbnail name.
    for (const PcOrganizerItem &item : m_thumbnailQueue)
        paths.append(item.file);
    return paths;
}

QList<PcOrganizerItem> PcMediaOrganizerController::activeItems() const
{
    QList<PcOrganizerItem> active;
    // No active folder yields no items, even while items of other folders are held.
    if (m_activeFolder.isEmpty())
        return active;
    for (const PcOrganizerItem &item : m_items) {
        if (item.rootFolder == m_activeFolder)
            active.append(item);
    }
    return active;
}

QList<PcOrganizerItem> PcMediaOrganizerController::visibleItems() const
{
    QList<PcOrganizerItem> visible = activeItems();
    // Uploaded items are hidden unless m_showUploaded is set; the counts below use activeItems, so
    // they include hidden items.
    if (!m_showUploaded)
        visible.removeIf([](const PcOrganizerItem &item) { return item.uploaded; });
    return visible;
}

int PcMediaOrganizerController::newCount() const
{
    const QList<PcOrganizerItem> active = activeItems();
    return int(std::count_if(active.begin(), active.end(), [](const PcOrganizerItem &item) { return !item.uploaded; }));
}

int PcMediaOrganizerController::uploadedCount() const
{
    const QList<PcOrganizerItem> active = activeItems();
    return int(std::count_if(active.begin(), active.end(), [](const PcOrganizerItem &item) { return item.uploaded; }));
}

int PcMediaOrganizerController::selectedNewCount() const
{
    // Counts over every folder, not only the active one, matching _returnSelectedFiles, which
    // sends selected new files from all folders.
    return int(std::count_if(m_items.begin(), m_items.end(), [this](const PcOrganizerItem &item) {
        return !item.uploaded && m_selection.contains(item.file);
    }));
}

int PcMediaOrganizerController::itemCount(const QString &folder) const
{
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [&folder](const PcOrganizerItem &item) { return item.rootFolder == folder; }));
}

std::optional<PcOrganizerItem> PcMediaOrganizerController::itemAt(const QString &path) const
{
    for (const PcOrganizerItem &item : m_items) {
        if (item.file == path)
            return item;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- pure rules

bool PcMediaOrganizerController::isVideoFile(const QString &path)
{
    // The extension is read from the base name only, so a dot in a folder name does not count;
    // e.g. clip.MP4 and "clip.mov " match, while clip and a.b/clip do not.
    const QString name = withoutFolder(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    static const QSet<QString> kVideoExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                                QStringLiteral("avi"), QStringLiteral("mkv")};
    return kVideoExtensions.contains(name.mid(dot + 1).trimmed().toLower());
}

QString PcMediaOrganizerController::registryFileName(const QString &familyId)
{
    return PcOrganizerRegistry::fileName(familyId);
}

QString PcMediaOrganizerController::signatureName(const QString &fileName)
{
    // Trimmed and lower-cased, so names differing only in case or surrounding spaces match.
    return withoutFolder(fileName).trimmed().toLower();
}

QString PcMediaOrganizerController::signatureStem(const QString &fileName)
{
    // Up to two extensions are stripped; e.g. clip.mp4.mp4 and clip.mov both reduce to clip.
    return withoutExtension(withoutExtension(withoutFolder(fileName))).trimmed().toLower();
}

QString PcMediaOrganizerController::nameSignature(const QString &fileName, qint64 size)
{
    // E.g. ("Clip.MP4", 1024) gives name:clip.mp4::1024, and stemSignature gives stem:clip::1024;
    // the size must match exactly.
    return QStringLiteral("name:") + signatureName(fileName) + QStringLiteral("::") + QString::number(size);
}

QString PcMediaOrganizerController::stemSignature(const QString &fileName, qint64 size)
{
    return QStringLiteral("stem:") + signatureStem(fileName) + QStringLiteral("::") + QString::number(size);
}

QSet<QString> PcMediaOrganizerController::signaturesOfRow(const QJsonObject &row)
{
    QSet<QString> signatures;
    // The raw original counts only while it is not deleted and has a name and a positive size; it
    // contributes both a name and a stem signature.
    const QString rawName = PcValueReader::asString(row.value(QStringLiteral("original_raw_name")));
    const qint64 rawBytes = PcValueReader::asInt(row.value(QStringLiteral("original_raw_bytes")));
    if (!PcValueReader::asBool(row.value(QStringLiteral("original_raw_deleted"))) && !rawName.isEmpty() &&
        rawBytes > 0) {
        signatures.insert(nameSignature(rawName, rawBytes));
        signatures.insert(stemSignature(rawName, rawBytes));
    }
    const qint64 cloudBytes = PcValueReader::asInt(row.value(QStringLiteral("cloud_raw_bytes")));
    // A cloud raw size of at least 1 wins, otherwise bytes is used. The title yields only a stem
    // signature: e.g. title Trip with 5000 bytes matches a local trip.mov of 5000 bytes.
    const qint64 compressed = cloudBytes >= 1 ? cloudBytes : PcValueReader::asInt(row.value(QStringLiteral("bytes")));
    const QString title = PcValueReader::asString(row.value(QStringLiteral("title")));
    if (!PcValueReader::asBool(row.value(QStringLiteral("cloud_raw_deleted"))) && !title.isEmpty() && compressed > 0)
        signatures.insert(stemSignature(title, compressed));
    return signatures;
}

bool PcMediaOrganizerController::isUploaded(const QSet<QString> &signatures, const QString &fileName, qint64 size)
{
    // A file counts as uploaded when its full name or its stem matches together with its exact
    // size.
    return signatures.contains(nameSignature(fileName, size)) || signatures.contains(stemSignature(fileName, size));
}

void PcMediaOrganizerController::_sortOrganizerItems(QList<PcOrganizerItem> &items)
{
    // Stable, so equal times keep the order the folder listing gave.
    std::stable_sort(items.begin(), items.end(), [](const PcOrganizerItem &a, const PcOrganizerItem &b) {
        // New files come before uploaded ones, and within each group the newest modification time
        // comes first.
        if (a.uploaded != b.uploaded)
            return !a.uploaded;
        return a.modified > b.modified;
    });
}

quint64 PcMediaOrganizerController::stablePathHash(const QString &path)
{
    // The first 8 bytes of the SHA-1 of the UTF-8 path, read big-endian, give a number that is the
    // same in every run, unlike qHash, which is seeded per process.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(digest.at(i));
    return value;
}

QString PcMediaOrganizerController::thumbnailFileName(const PcOrganizerItem &item)
{
    // Only ASCII letters, digits, underscore, hyphen and precomposed Hangul syllables survive;
    // every other character becomes an underscore.
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9가-힣_-]"));
    QString cleaned = withoutExtension(withoutFolder(item.file));
    cleaned.replace(unsafe, QStringLiteral("_"));
    // The path hash, modification time and size all enter the name, so a change of time or size
    // gives a new name, and the older cached file no longer matches.
    const QString tail = QLatin1Char('_') + QString::number(stablePathHash(item.file)) + QLatin1Char('_') +
                         QString::number(item.modified.toMSecsSinceEpoch()) + QLatin1Char('_') +
                         QString::number(item.size) + QStringLiteral(".jpg");
    // Every kept character is one UTF-16 unit (ASCII or a Hangul syllable), so cutting stays valid.
    const int room = kMaxThumbnailNameBytes - int(tail.toUtf8().size());
    int bytes = 0;
    qsizetype keep = 0;
    for (; keep < cleaned.size(); ++keep) {
        // ASCII takes one UTF-8 byte and each Hangul syllable three; e.g. with 40 bytes of room,
        // 10 ASCII characters leave room for 10 syllables.
        const int width = cleaned.at(keep).unicode() < 0x80 ? 1 : 3;
        if (bytes + width > room)
            break;
        bytes += width;
    }
    return cleaned.left(keep) + tail;
}

QString PcMediaOrganizerController::thumbnailPathFor(const PcOrganizerItem &item) const
{
    return thumbnailDir() + QLatin1Char('/') + thumbnailFileName(item);
}

QString PcMediaOrganizerController::_formatBytes(qint64 bytes)
{
    // Binary units, with one decimal place and two for gigabytes; e.g. 1536 gives 1.5 KB and 3 GiB
    // gives 3.00 GB, while zero and negative sizes read 0 B.
    if (bytes < 1)
        return QStringLiteral("0 B");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= 1024LL * 1024 * 1024)
        return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString PcMediaOrganizerController::_formatDate(const QDateTime &time)
{
    // Shown in the local time zone, as year-month-day.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

// ---------------------------------------------------------------- registry

void PcMediaOrganizerController::_save()
{
    // A failed write keeps the page working on what it holds in memory.
    if (!PcOrganizerRegistry::write(registryPath(), {m_folders, m_activeFolder}))
        PcLog::line(QStringLiteral("[ORGANIZER] 등록 폴더 저장 실패 · ") + registryPath());
}

void PcMediaOrganizerController::_showToast(const QString &text, int ms)
{
    emit toast(text, ms);
}

// ---------------------------------------------------------------- folders

QCoro::Task<void> PcMediaOrganizerController::loadRegistry()
{
    // The QPointer lets the coroutine notice, after its await, that the controller was destroyed.
    QPointer<PcMediaOrganizerController> self(this);
    const QString path = registryPath();
    // Checking that each folder still exists may wait on a slow drive: off the UI thread.
    QFuture<PcOrganizerRegistry::Content> reading =
        QtConcurrent::run(&pcWorkPool(), [path] { return PcOrganizerRegistry::read(path); });
    const PcOrganizerRegistry::Content content = co_await reading;
    // A closed page or an empty registry leaves the current folders untouched.
    if (!self || !m_shown || content.folders.isEmpty())
        co_return;
    m_folders = content.folders;
    // An active folder that the registry names but no longer lists falls back to the first listed
    // folder.
    m_activeFolder = content.folders.contains(content.activeFolder) ? content.activeFolder : content.folders.first();
    emit changed();
}

QCoro::Task<void> PcMediaOrganizerController::_bootOrganizer()
{
    QPointer<PcMediaOrganizerController> self(this);
    co_await loadRegistry();
    // Checked again after the await, since the page may have closed meanwhile; m_autoScan decides
    // whether opening also scans.
    if (self && m_shown && !m_activeFolder.isEmpty() && m_autoScan)
        co_await _scanFolder(m_activeFolder);
}

QCoro::Task<void> PcMediaOrganizerController::_pickFolder()
{
    // One chooser at a time; a second call while one is open returns at once.
    if (m_picking)
        co_return;
    QPointer<PcMediaOrganizerController> self(this);
    QElapsedTimer total;
    total.start();
    m_picking = true;
    emit changed();
    std::optional<QStringList> chosen;
    try {
        // A missing chooser is thrown as an error, so it ends in the same toast as a chooser that
        // fails.
        if (!m_picker)
            throw PcError(QStringLiteral("no folder chooser"));
        // The chooser runs synchronously here; nullopt and an empty list both end the pick without
        // a toast.
        chosen = m_picker();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_picking = false;
        emit changed();
        _showToast(QStringLiteral("폴더 선택창을 열지 못했어요: ") + errorTextOf(error), 4000);
        co_return;
    }
    // self is checked after the chooser returns, before any member is touched.
    if (!self)
        co_return;
    m_picking = false;
    emit changed();
    PcLog::line(QStringLiteral("[ORGANIZER] 선택창 종료 · 선택 경로: %1개 · 소요: %2ms")
                    .arg(chosen ? chosen->size() : 0)
                    .arg(total.elapsed()));
    if (!chosen || chosen->isEmpty())
        co_return;
    QElapsedTimer splitting;
    splitting.start();
    QStringList candidates;
    // Each chosen path is expanded in turn to every folder below it that holds videos, and
    // duplicates across paths are dropped in first-seen order.
    for (const QString &entry : *chosen) {
        const QString path = entry.trimmed();
        if (path.isEmpty())
            continue;
        const QStringList found = co_await _expandToVideoFolders(path);
        if (!self)
            co_return;
        for (const QString &folder : found) {
            if (!candidates.contains(folder))
                candidates.append(folder);
        }
    }
    PcLog::line(QStringLiteral("[ORGANIZER] 전체 하위 폴더 분리 완료 · 등록 후보: %1개 · 소요: %2ms")
                    .arg(candidates.size())
                    .arg(splitting.elapsed()));
    auto registering = _registerFolders(candidates);
    co_await std::move(registering);
    PcLog::line(QStringLiteral("[ORGANIZER] 폴더 추가 전체 완료 · 총 소요: ") + elapsedMs(total) +
                QStringLiteral("ms"));
}

void PcMediaOrganizerController::setDragging(bool dragging)
{
    // Repeated calls with the same value emit nothing.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    emit changed();
}

QCoro::Task<void> PcMediaOrganizerController::dropPaths(QStringList paths)
{
    // A line of 32 equals signs frames the logged drop.
    const QString rule(32, QLatin1Char('='));
    PcLog::line(rule);
    PcLog::line(QStringLiteral("DROP COUNT: ") + QString::number(paths.size()));
    for (const QString &path : std::as_const(paths))
        PcLog::line(QStringLiteral("DROP PATH: ") + path);
    PcLog::line(rule);
    // The drag state ends before the walk starts; _addDroppedFolders clears it again when the walk
    // is done.
    setDragging(false);
    co_await _addDroppedFolders(std::move(paths));
}

QCoro::Task<void> PcMediaOrganizerController::_addDroppedFolders(QStringList paths)
{
    QPointer<PcMediaOrganizerController> self(this);
    QStringList candidates;
    for (const QString &entry : std::as_const(paths)) {
        const QString path = entry.trimmed();
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        QString root;
        // Links are skipped outright, as the walk never follows them.
        if (info.isSymLink())
            continue;
        // A dropped video file stands for its folder; a non-video file or a missing path is
        // ignored.
        if (info.isFile()) {
            if (!isVideoFile(path))
                continue;
            root = info.absolutePath();
        } else if (info.isDir()) {
            root = info.absoluteFilePath();
        } else {
            continue;
        }
        const QStringList found = co_await _expandToVideoFolders(root);
        if (!self)
            co_return;
        for (const QString &folder : found) {
            if (!candidates.contains(folder))
                candidates.append(folder);
        }
    }
    setDragging(false);
    co_await _registerFolders(candidates);
}

QCoro::Task<QStringList> PcMediaOrganizerController::_expandToVideoFolders(QString root)
{
    QElapsedTimer timer;
    timer.start();
    // The walk runs on the shared worker pool; only its result comes back to this thread.
    const WalkResult walk = co_await QtConcurrent::run(&pcWorkPool(), walkVideoFolders, root);
    PcLog::line(
        QStringLiteral("[ORGANIZER] 하위 폴더 탐색 완료 · 루트: %1 · 확인 폴더: %2개 · 영상 폴더: %3개 · 소요: %4ms")
            .arg(root)
            .arg(walk.visited)
            .arg(walk.videoFolders.size())
            .arg(timer.elapsed()));
    co_return walk.videoFolders;
}

bool PcMediaOrganizerController::_directoryContainsVideoDirectly(const QString &folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(kOwnFiles);
    return std::any_of(entries.begin(), entries.end(), [](const QFileInfo &entry) {
        return entry.isFile() && !entry.isSymLink() && isVideoFile(entry.fileName());
    });
}

QCoro::Task<void> PcMediaOrganizerController::_registerFolders(QStringList candidates)
{
    QPointer<PcMediaOrganizerController> self(this);
    // The filtering reads the disk, so it also runs on the worker pool, on its own copy of the
    // candidates.
    const QStringList kept = co_await QtConcurrent::run(&pcWorkPool(), videoFoldersAmong, candidates);
    if (!self)
        co_return;
    if (kept.isEmpty()) {
        _showToast(QStringLiteral("등록할 영상 폴더를 찾지 못했어요."), 4000);
        co_return;
    }
    QStringList added;
    for (const QString &folder : kept) {
        if (!m_folders.contains(folder)) {
            m_folders.append(folder);
            added.append(folder);
        }
    }
    // The first newly added folder becomes active; if all were registered already, the first of
    // them does, so dropping a known folder switches to it.
    m_activeFolder = added.isEmpty() ? kept.first() : added.first();
    _save();
    emit changed();
    QStringList already = kept;
    // already holds the kept folders that were registered before this call.
    already.removeIf([&added](const QString &folder) { return added.contains(folder); });
    emit foldersRegistered(added, already);
    std::optional<QCoro::Task<void>> scanning;
    // The scan starts here, since QCoro tasks run eagerly, but is awaited only after the toast, so
    // the toast appears before scanning ends.
    if (m_autoScan && !m_scanned.contains(m_activeFolder))
        scanning.emplace(_scanFolder(m_activeFolder));
    if (added.isEmpty())
        _showToast(QStringLiteral("이미 등록된 영상 폴더예요."), 2000);
    else
        _showToast(QStringLiteral("영상 폴더 %1개를 등록했어요.").arg(added.size()), 2000);
    if (scanning)
        co_await std::move(*scanning);
}

QCoro::Task<void> PcMediaOrganizerController::_activateFolder(QString path)
{
    if (!m_folders.contains(path))
        co_return;
    m_activeFolder = path;
    _save();
    emit changed();
    // A folder that is scanned or being scanned is only shown, not read again.
    if (m_autoScan && !m_scanned.contains(path) && !m_scanning.contains(path))
        co_await _scanFolder(path);
}

QCoro::Task<void> PcMediaOrganizerController::_removeFolder(QString path)
{
    if (!m_folders.contains(path))
        co_return;
    m_folders.removeAll(path);
    m_scanned.remove(path);
    m_scanning.remove(path);
    // A scan still running for the folder must not bring its items back.
    ++m_generations[path];
    // Selections go before the items, as the paths are known only from the items.
    for (const PcOrganizerItem &item : std::as_const(m_items)) {
        if (item.rootFolder == path)
            m_selection.remove(item.file);
    }
    m_items.removeIf([&path](const PcOrganizerItem &item) { return item.rootFolder == path; });
    // Queued thumbnails of the folder are dropped; jobs already running finish, but _setThumbnail
    // finds no item of theirs to update.
    _dropQueuedFolder(path);
    // The first remaining folder takes over, or none.
    if (m_activeFolder == path)
        m_activeFolder = m_folders.isEmpty() ? QString() : m_folders.first();
    _save();
    emit itemsPublished();
    emit changed();
    if (m_autoScan && !m_activeFolder.isEmpty() && !m_scanned.contains(m_activeFolder) &&
        !m_scanning.contains(m_activeFolder))
        co_await _scanFolder(m_activeFolder);
}

void PcMediaOrganizerController::_clearRegisteredFolders()
{
    if (m_folders.isEmpty())
        return;
    // Every folder's generation is bumped, so running scans of all folders stop at their next
    // check.
    for (const QString &folder : std::as_const(m_folders))
        ++m_generations[folder];
    m_folders.clear();
    m_scanned.clear();
    m_scanning.clear();
    m_selection.clear();
    m_items.clear();
    m_activeFolder.clear();
    // Only queued jobs are forgotten; running ones finish and find no item to update.
    for (const PcOrganizerItem &item : std::as_const(m_thumbnailQueue))
        m_queuedPaths.remove(item.file);
    m_thumbnailQueue.clear();
    _save();
    emit itemsPublished();
    emit changed();
    _showToast(QStringLiteral("등록 폴더 목록을 모두 초기화했어요. PC 영상 파일은 그대로예요."), 2000);
}

QCoro::Task<void> PcMediaOrganizerController::_rescanActiveFolder()
{
    if (m_activeFolder.isEmpty())
        co_return;
    co_await _scanFolder(m_activeFolder, true);
}

QCoro::Task<void> PcMediaOrganizerController::_scanFolder(QString path, bool force)
{
    co_await _scan(std::move(path), force, false);
}

// A quiet scan (a watched folder changed) keeps the folder's items listed until it replaces them
// once at its end.
QCoro::Task<void> PcMediaOrganizerController::_scan(QString path, bool force, bool quiet)
{
    path = path.trimmed();
    if (path.isEmpty())
        co_return;
    if (!force && (m_scanned.contains(path) || m_scanning.contains(path)))
        co_return;
    QPointer<PcMediaOrganizerController> self(this);
    // E.g. a scan holds generation 3; a forced rescan makes it 4, and the first scan's next check
    // sees 4, stops and emits scanFinished(path, false).
    const int generation = ++m_generations[path];
    // The lambdas capture by reference; path, self and generation live in the coroutine frame for
    // the whole scan.
    const auto current = [&] { return self && m_shown && m_generations.value(path) == generation; };
    // A scan overtaken by a newer one, by clearing or by closing ends without touching the page.
    const auto overtaken = [&] {
        if (current())
            return false;
        if (self)
            emit scanFinished(path, false);
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    m_scanning.insert(path);
    // A loud forced scan empties the folder at once and marks it unscanned; a quiet one leaves the
    // old items until they are replaced.
    if (force && !quiet) {
        m_items.removeIf([&path](const PcOrganizerItem &item) { return item.rootFolder == path; });
        m_scanned.remove(path);
        emit itemsPublished();
    }
    emit changed();

    try {
        // The page shows the folder as being read before any work starts.
        co_await yieldToEventLoop();
        if (overtaken())
            co_return;
        // The backend is asked afresh on every scan, so uploads made since the last scan are
        // recognised.
        auto loading = _loadUploadedSignatures();
        const QSet<QString> signatures = co_await std::move(loading);
        if (overtaken())
            co_return;
        const FolderListing listing = co_await QtConcurrent::run(&pcWorkPool(), listFolderVideos, path);
        if (overtaken())
            co_return;
        // Thrown so it ends in the catch below, which shows a toast and emits scanFinished with
        // false.
        if (!listing.exists)
            throw PcError(QStringLiteral("선택한 폴더를 찾지 못했어요."));

        // Unchanged files of a quiet scan keep the thumbnails they show.
        QHash<QString, QString> shown;
        if (quiet) {
            for (const PcOrganizerItem &item : std::as_const(m_items)) {
                if (item.rootFolder == path && !item.thumbnail.isEmpty())
                    shown.insert(item.file, item.thumbnail);
            }
        }
        QList<PcOrganizerItem> found;
        qsizetype nextPublication = kFirstPublication;
        for (const ListedVideo &video : listing.videos) {
            // Files of size 0 are left out of the list entirely.
            if (video.size < 1)
                continue;
            PcOrganizerItem item;
            item.file = video.path;
            item.size = video.size;
            item.modified = video.modified;
            item.uploaded = isUploaded(signatures, QFileInfo(video.path).fileName(), video.size);
            item.rootFolder = path;
            // A thumbnail carries over only if its path still equals the name computed now, which
            // changes with modification time and size.
            if (const QString kept = shown.value(item.file); !kept.isEmpty() && kept == thumbnailPathFor(item))
                item.thumbnail = kept;
            found.append(item);
            // When thumbnails are enabled, every listed item is queued before it is published; the
            // queue skips paths already queued or running.
            _enqueueThumbnail(item);
            // Publications fall at 8, 16, 32, ... items; e.g. 100 videos publish at 8, 16, 32 and
            // 64, and once more at the end.
            if (!quiet && found.size() == nextPublication) {
                nextPublication *= 2;
                // The partial list is merged and sorted, and thumbnails start for the items queued
                // so far before the page gets a turn.
                _replaceFolderItems(path, found);
                _pumpThumbnailQueue();
                co_await yieldToEventLoop();
                if (overtaken())
                    co_return;
            }
        }
        _sortOrganizerItems(found);
        const qsizetype count = found.size();
        // notify is false because itemsPublished is emitted below, after the scan state has been
        // updated.
        _replaceFolderItems(path, std::move(found), false);
        m_scanned.insert(path);
        m_scanning.remove(path);
        PcLog::line(QStringLiteral("[ORGANIZER] 영상 폴더 읽기 완료 · 폴더: %1 · 영상: %2개 · 소요: %3ms")
                        .arg(path)
                        .arg(count)
                        .arg(timer.elapsed()));
        emit itemsPublished();
        emit changed();
        _pumpThumbnailQueue();
        emit scanFinished(path, true);
    } catch (const std::exception &error) {
        const QString text = errorTextOf(error);
        // An overtaken scan leaves m_scanning alone, since the newer scan or the clearing now owns
        // that entry.
        if (overtaken())
            co_return;
        m_scanning.remove(path);
        m_lastScanError = QStringLiteral("폴더 불러오기 실패: ") + text;
        emit changed();
        _showToast(m_lastScanError, 5000);
        emit scanFinished(path, false);
    }
}

void PcMediaOrganizerController::_replaceFolderItems(const QString &folder, QList<PcOrganizerItem> items, bool notify)
{
    QList<PcOrganizerItem> merged;
    merged.reserve(m_items.size() + items.size());
    // A scan republishes its own copies of the folder's items; a thumbnail finished since the last
    // publication lives only in m_items and is no longer queued, so it must carry over.
    QHash<QString, QString> madeMeanwhile;
    for (const PcOrganizerItem &item : std::as_const(m_items)) {
        if (item.rootFolder != folder)
            merged.append(item);
        else if (!item.thumbnail.isEmpty())
            madeMeanwhile.insert(item.file, item.thumbnail);
    }
    for (PcOrganizerItem &item : items) {
        if (item.thumbnail.isEmpty()) {
            const QString made = madeMeanwhile.value(item.file);
            // A thumbnail made meanwhile is kept only while its path still matches the item's
            // current name.
            if (!made.isEmpty() && made == thumbnailPathFor(item))
                item.thumbnail = made;
        }
    }
    merged.append(std::move(items));
    _sortOrganizerItems(merged);
    m_items = std::move(merged);
    // Nothing is emitted while the page is closed; a scan's final publication passes notify false
    // and emits for itself.
    if (notify && m_shown)
        emit itemsPublished();
}

QCoro::Task<QSet<QString>> PcMediaOrganizerController::_loadUploadedSignatures()
{
    QSet<QString> signatures;
    // Accounts that only run a processing server have no family: nothing of theirs is in a cloud.
    if (m_familyId.trimmed().isEmpty() || !m_client)
        co_return signatures;
    BackendClient *client = m_client;
    const QString familyId = m_familyId;
    qint64 offset = 0;
    while (true) {
        BackendQuery query = client->from(QStringLiteral("media_items"));
        // Ordered by the unique id, so rows written meanwhile neither shift a row past a page nor repeat it.
        query.select(kSignatureColumns)
            .eq(QStringLiteral("family_id"), familyId)
            .order(QStringLiteral("id"))
            .range(offset, offset + kSignaturePageSize - 1);
        auto fetching = query.execute();
        const QJsonArray rows = co_await std::move(fetching);
        // An empty page ends the loop, so the last request of every load returns no rows.
        if (rows.isEmpty())
            break;
        for (const QJsonValue &row : rows)
            signatures.unite(signaturesOfRow(row.toObject()));
        // A server that caps pages lower still yields every row: advance by what arrived.
        offset += rows.size();
    }
    co_return signatures;
}

// ---------------------------------------------------------------- selection, result, deletion

void PcMediaOrganizerController::_toggleItem(const QString &path)
{
    // remove reports whether the path was selected, so one lookup both deselects and decides
    // whether to add.
    if (!m_selection.remove(path))
        m_selection.insert(path);
    emit changed();
}

void PcMediaOrganizerController::_selectAllVisibleNewFiles()
{
    // Only new files visible in the active folder are added; selections already made elsewhere
    // stay.
    for (const PcOrganizerItem &item : visibleItems()) {
        if (!item.uploaded)
            m_selection.insert(item.file);
    }
    emit changed();
}

void PcMediaOrganizerController::_clearSelection()
{
    m_selection.clear();
    emit changed();
}

void PcMediaOrganizerController::setShowUploaded(bool show)
{
    if (m_showUploaded == show)
        return;
    m_showUploaded = show;
    emit changed();
}

std::optional<PcMediaOrganizerResult> PcMediaOrganizerController::_returnSelectedFiles(bool processNow)
{
    PcMediaOrganizerResult result;
    result.processNow = processNow;
    for (const PcOrganizerItem &item : std::as_const(m_items)) {
        // Uploaded files, and files that have vanished from disk, are left out even when selected.
        if (!item.uploaded && m_selection.contains(item.file) && QFileInfo(item.file).isFile())
            result.files.append(item.file);
    }
    if (result.files.isEmpty()) {
        _showToast(QStringLiteral("업로드할 새 영상을 먼저 선택해 주세요."), 2000);
        return std::nullopt;
    }
    // finished carries the result to listeners, and the return value gives it to a direct caller
    // too.
    emit finished(result);
    return result;
}

void PcMediaOrganizerController::_deleteSelectedFiles()
{
    QList<PcOrganizerItem> targets;
    for (const PcOrganizerItem &item : std::as_const(m_items)) {
        if (m_selection.contains(item.file))
            targets.append(item);
    }
    if (targets.isEmpty())
        return;
    // Without a confirmation callback nothing is deleted.
    if (!m_ask) {
        PcLog::line(QStringLiteral("[ORGANIZER] 삭제 확인 창이 없어 삭제하지 않았어요."));
        return;
    }
    const QString text = QStringLiteral("선택한 영상 %1개를 이 PC에서 실제로 삭제합니다.\n\n"
                                        "휴지통으로 이동하지 않고 파일 자체를 지웁니다.\n"
                                        "업로드하지 않은 영상이라면 복구하기 어렵습니다.\n\n"
                                        "정말 삭제하시겠습니까?")
                             .arg(targets.size());
    QPointer<PcMediaOrganizerController> self(this);
    // m_ask returns the label of the pressed button; anything but the delete label, including an
    // empty answer, cancels.
    const QString answer = m_ask(QStringLiteral("PC 원본 파일 삭제"), text, {kCancelButton, kDeleteButton});
    if (!self || answer != kDeleteButton)
        return;

    int ok = 0;
    int failed = 0;
    QSet<QString> gone;
    for (const PcOrganizerItem &item : std::as_const(targets)) {
        const QFileInfo info(item.file);
        // A dangling link reports exists false, so isSymLink is asked too; the link itself is
        // removed, not its target.
        if (info.exists() || info.isSymLink()) {
            // Only a file goes: anything else that took its name stays and counts as a failure.
            if ((info.isFile() || info.isSymLink()) && QFile::remove(item.file)) {
                ++ok;
                gone.insert(item.file);
            } else {
                ++failed;
                continue;
            }
        } else {
            // Already gone behind the page's back: nothing to delete, nothing left to list.
            gone.insert(item.file);
        }
        // Both the computed cache name and the one the item shows are removed, since the two may
        // differ.
        for (const QString &thumbnail : {thumbnailPathFor(item), item.thumbnail}) {
            if (!thumbnail.isEmpty() && QFileInfo(thumbnail).isFile())
                QFile::remove(thumbnail);
        }
    }
    for (const QString &path : std::as_const(gone))
        m_selection.remove(path);
    m_items.removeIf([&gone](const PcOrganizerItem &item) { return gone.contains(item.file); });
    // Queued jobs for deleted files leave the queue together with their m_queuedPaths entries,
    // keeping the two in step.
    m_thumbnailQueue.removeIf([&](const PcOrganizerItem &item) {
        if (!gone.contains(item.file))
            return false;
        m_queuedPaths.remove(item.file);
        return true;
    });
    emit itemsPublished();
    emit changed();
    if (failed == 0)
        _showToast(QStringLiteral("PC에서 영상 %1개를 실제로 삭제했어요.").arg(ok), 3000);
    else
        _showToast(QStringLiteral("PC 삭제 완료 %1개 · 삭제 실패 %2개").arg(ok).arg(failed), 3000);
}

void PcMediaOrganizerController::_openPreview(const QString &path)
{
    if (const std::optional<PcOrganizerItem> item = itemAt(path))
        emit previewRequested(*item);
}

// ---------------------------------------------------------------- thumbnails

void PcMediaOrganizerController::setOnScreenPaths(const QStringList &paths)
{
    // The whole set is replaced; it only steers later pulls from the thumbnail queue.
    m_onScreen = QSet<QString>(paths.begin(), paths.end());
}

void PcMediaOrganizerController::_enqueueThumbnail(const PcOrganizerItem &item)
{
    // m_queuedPaths covers both the queue and running jobs, so a file is never queued twice or
    // queued while its job runs.
    if (!m_thumbnailsEnabled || m_queuedPaths.contains(item.file))
        return;
    m_thumbnailQueue.append(item);
    m_queuedPaths.insert(item.file);
}

void PcMediaOrganizerController::_dropQueuedFolder(const QString &folder)
{
    m_thumbnailQueue.removeIf([&](const PcOrganizerItem &item) {
        if (item.rootFolder != folder)
            return false;
        m_queuedPaths.remove(item.file);
        return true;
    });
}

void PcMediaOrganizerController::_setThumbnail(const QString &path, const QString &thumbnail)
{
    bool listed = false;
    // Every item with the path is updated; a path no longer listed emits nothing.
    for (PcOrganizerItem &item : m_items) {
        if (item.file == path) {
            item.thumbnail = thumbnail;
            listed = true;
        }
    }
    if (listed)
        emit thumbnailReady(path, thumbnail);
}

void PcMediaOrganizerController::_pumpThumbnailQueue()
{
    if (!m_shown)
        return;
    while (m_runningThumbnails < kMaxThumbnailJobs && !m_thumbnailQueue.isEmpty()) {
        // The tiles on screen in the active folder go first; the rest keep their queue order.
        qsizetype next = 0;
        // The tiles in view are a screenful: asking them first spares walking a queue of thousands
        // on every pull once they are all made.
        const bool onScreenQueued = std::any_of(m_onScreen.cbegin(), m_onScreen.cend(),
                                                [this](const QString &path) { return m_queuedPaths.contains(path); });
        if (onScreenQueued) {
            for (qsizetype i = 0; i < m_thumbnailQueue.size(); ++i) {
                const PcOrganizerItem &item = m_thumbnailQueue.at(i);
                // Only queued items of the active folder that are on screen jump ahead; otherwise
                // index 0 keeps queue order.
                if (item.rootFolder == m_activeFolder && m_onScreen.contains(item.file)) {
                    next = i;
                    break;
                }
            }
        }
        const PcOrganizerItem item = m_thumbnailQueue.takeAt(next);
        // A cached thumbnail needs no process and no slot.
        const QString cached = nonEmptyFile(thumbnailPathFor(item));
        // A cached result takes no slot and starts no process, so the loop moves on to the next
        // item.
        if (!cached.isEmpty()) {
            m_queuedPaths.remove(item.file);
            _setThumbnail(item.file, cached);
            emit thumbnailFinished({ThumbnailOutcome::Kind::cached, item.file, cached});
            continue;
        }
        // Stale partials are swept once per controller, on the worker pool, just before the first
        // real run; their age limit is the runner's total time plus a minute of grace.
        if (!m_stalePartialsRemoved) {
            m_stalePartialsRemoved = true;
            pcWorkPool().start([dir = thumbnailDir(), olderThan = m_runner->limits().total + kPartialGrace] {
                removeStalePartials(dir, olderThan);
            });
        }
        ++m_runningThumbnails;
        m_peakThumbnails = std::max(m_peakThumbnails, m_runningThumbnails);
        emit thumbnailStarted(item.file);
        // The job runs detached; _thumbnailJobEnded frees its slot and pulls the next item.
        pcDetach(_runThumbnailJob(item), QStringLiteral("[ORGANIZER] THUMBNAIL"));
    }
    // thumbnailsIdle fires only when nothing is queued and nothing is running.
    if (m_runningThumbnails == 0 && m_thumbnailQueue.isEmpty())
        emit thumbnailsIdle();
}

QCoro::Task<void> PcMediaOrganizerController::_runThumbnailJob(PcOrganizerItem item)
{
    QPointer<PcMediaOrganizerController> self(this);
    ThumbnailOutcome outcome;
    try {
        outcome = co_await _generateThumbnailForItem(item);
    } catch (const std::exception &error) {
        outcome = {ThumbnailOutcome::Kind::failed, item.file, errorTextOf(error)};
    }
    // With the controller destroyed there are no counters left to release.
    if (!self)
        co_return;
    emit thumbnailFinished(outcome);
    _thumbnailJobEnded(item.file);
}

void PcMediaOrganizerController::_thumbnailJobEnded(const QString &path)
{
    --m_runningThumbnails;
    // The path leaves m_queuedPaths only now, so it could not be queued again while its job ran.
    m_queuedPaths.remove(path);
    // A closed page stops pulling; close() has emptied its queue.
    if (m_shown)
        _pumpThumbnailQueue();
}

QCoro::Task<PcMediaOrganizerController::ThumbnailOutcome>
PcMediaOrganizerController::_generateThumbnailForItem(PcOrganizerItem item)
{
    QPointer<PcMediaOrganizerController> self(this);
    const QString target = thumbnailPathFor(item);
    // A thumbnail made since queueing, in this run or an earlier one, needs no FFmpeg.
    if (const QString cached = nonEmptyFile(target); !cached.isEmpty()) {
        if (m_shown)
            _setThumbnail(item.file, cached);
        co_return ThumbnailOutcome{ThumbnailOutcome::Kind::cached, item.file, cached};
    }
    const QString dir = thumbnailDir();
    // The cache directory is created on first use; failure to create it ends the job without
    // running FFmpeg.
    if (!QDir().mkpath(dir))
        co_return ThumbnailOutcome{ThumbnailOutcome::Kind::failed, item.file, QStringLiteral("cannot create ") + dir};
    // FFmpeg writes beside the cache under a name of its own; only a complete frame takes the real name.
    const QString partial = dir + QStringLiteral("/.part_") +
                            QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".jpg");
    QPointer<PcFfmpegRunner> runner(m_runner);
    QString reason;
    // First a frame half a second in, then the first frame; the second try runs only when the
    // first wrote nothing.
    for (const QString &seek : {QStringLiteral("00:00:00.50"), QStringLiteral("0")}) {
        // -y lets FFmpeg overwrite the partial left by a first try; the frame is scaled to 440
        // pixels wide, with an even height that keeps the aspect ratio.
        const QStringList arguments{QStringLiteral("-y"),
                                    QStringLiteral("-ss"),
                                    seek,
                                    QStringLiteral("-i"),
                                    item.file,
                                    QStringLiteral("-frames:v"),
                                    QStringLiteral("1"),
                                    QStringLiteral("-vf"),
                                    QStringLiteral("scale=440:-2"),
                                    QStringLiteral("-q:v"),
                                    QStringLiteral("5"),
                                    partial};
        try {
            if (!runner)
                throw PcError(QStringLiteral("FFmpeg cancelled"));
            // A failed or cancelled run ends the job at once; only empty output gets a second try.
            co_await runner->_runFfmpeg(arguments, QStringLiteral("썸네일 생성 실패"));
        } catch (const std::exception &error) {
            QFile::remove(partial);
            co_return ThumbnailOutcome{ThumbnailOutcome::Kind::failed, item.file, errorTextOf(error)};
        }
        if (!nonEmptyFile(partial).isEmpty())
            break;
        // A clip shorter than the seek point ends with no frame: its first frame serves.
        reason = QStringLiteral("FFmpeg wrote no frame");
    }
    if (nonEmptyFile(partial).isEmpty()) {
        QFile::remove(partial);
        co_return ThumbnailOutcome{ThumbnailOutcome::Kind::failed, item.file, reason};
    }
    std::error_code renameError;
    // std::filesystem::rename replaces a file already at the target, and within one directory the
    // target appears whole. UTF-16 paths keep non-ASCII names intact on Windows.
    std::filesystem::rename(partial.toStdU16String(), target.toStdU16String(), renameError);
    if (renameError) {
        QFile::remove(partial);
        co_return ThumbnailOutcome{ThumbnailOutcome::Kind::failed, item.file,
                                   QString::fromLocal8Bit(renameError.message().c_str())};
    }
    // The file stays on disk even when the page has closed, so a later pull finds it cached.
    if (self && m_shown)
        _setThumbnail(item.file, target);
    co_return ThumbnailOutcome{ThumbnailOutcome::Kind::made, item.file, target};
}

void PcMediaOrganizerController::close()
{
    if (!m_shown)
        return;
    m_shown = false;
    m_watchDebounce->stop();
    if (m_watcher)
        m_watcher->removePaths(m_watcher->directories());
    // Queued items are forgotten. Running jobs of every runner, including those replaced by
    // setThumbnailLimits, are cancelled below, and they still release their slots in
    // _thumbnailJobEnded without pulling more.
    for (const PcOrganizerItem &item : std::as_const(m_thumbnailQueue))
        m_queuedPaths.remove(item.file);
    m_thumbnailQueue.clear();
    // Every runner made since the page opened holds processes of this page.
    for (PcFfmpegRunner *runner : findChildren<PcFfmpegRunner *>(Qt::FindDirectChildrenOnly))
        runner->cancelAll();
}
