/*
 * Reads and writes the editor project as versioned JSON. Reading runs in two phases. First, _parse
 * checks every field at once, fills in defaults, and marks missing video and music lengths with a
 * sentinel plus lists of indexes to probe. Then read awaits EditorMediaProbe for each listed clip
 * in turn, and _finish fills in the lengths and checks the trims. Fields wraps each JSON object
 * and throws PcError with a path such as visual_clips[2].track on any bad or unknown key, so a
 * single error aborts the whole read. write emits every field, with media paths relative to the
 * given folder.
 */
#include "editor/editor_project_file.h"

#include "core/pc_error.h"
#include "editor/editor_media_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

[[noreturn]] void fail(const QString &field, const QString &reason)
{
    // Every parse error reads "path: reason", for example "opacity: must be between 0 and 100".
    throw PcError(field + QStringLiteral(": ") + reason);
}

QString at(const QString &list, qsizetype index)
{
    // Builds an item path such as media_library[3].
    return QStringLiteral("%1[%2]").arg(list).arg(index);
}

QString member(const QString &object, const QString &key)
{
    // An empty object path means the root, so top-level keys appear bare: "version" rather than
    // ".version".
    return object.isEmpty() ? key : object + QLatin1Char('.') + key;
}

// Typed access to one JSON object, every error naming the field's path.
class Fields
{
public:
    // Rejects any key outside known as soon as the object is wrapped, so a misspelt key fails the
    // read instead of being dropped.
    Fields(QJsonObject object, QString path, QStringList known)
        : m_object(std::move(object))
        , m_path(std::move(path))
    {
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            if (!known.contains(it.key()))
                fail(member(m_path, it.key()), QStringLiteral("unknown field"));
        }
    }

    // A key holding JSON null counts as absent, so a null ratio or thumbnail, as write emits them,
    // reads back as not set.
    bool has(const QString &key) const { return m_object.contains(key) && !m_object.value(key).isNull(); }
    QString path(const QString &key) const { return member(m_path, key); }
    QJsonValue raw(const QString &key) const { return m_object.value(key); }

    std::optional<double> number(const QString &key, double min = -INFINITY, double max = INFINITY) const
    {
        if (!has(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(key);
        // Anything but a finite JSON number fails, including strings such as "12".
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            fail(path(key), QStringLiteral("must be a number"));
        const double number = value.toDouble();
        // Bounds are inclusive. A range of 0 to infinity gets the shorter "must not be negative"
        // message; any other range names both ends.
        if (number < min || number > max) {
            if (min == 0 && max == INFINITY)
                fail(path(key), QStringLiteral("must not be negative"));
            fail(path(key), QStringLiteral("must be between %1 and %2").arg(min).arg(max));
        }
        return number;
    }

    std::optional<qint64> integer(const QString &key, qint64 min, qint64 max) const
    {
        if (!has(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(key);
        // A whole number is a double with no fraction: 3 and 3.0 pass, 3.5 fails.
        if (!value.isDouble() || std::floor(value.toDouble()) != value.toDouble())
            fail(path(key), QStringLiteral("must be a whole number"));
        const double number = value.toDouble();
        if (number < static_cast<double>(min) || number > static_cast<double>(max)) {
            if (min == 0 && max == std::numeric_limits<qint64>::max())
                fail(path(key), QStringLiteral("must not be negative"));
            fail(path(key), QStringLiteral("must be between %1 and %2").arg(min).arg(max));
        }
        return static_cast<qint64>(number);
    }

    std::optional<bool> boolean(const QString &key) const
    {
        if (!has(key))
            return std::nullopt;
        if (!m_object.value(key).isBool())
            fail(path(key), QStringLiteral("must be true or false"));
        return m_object.value(key).toBool();
    }

    std::optional<QString> text(const QString &key) const
    {
        if (!has(key))
            return std::nullopt;
        if (!m_object.value(key).isString())
            fail(path(key), QStringLiteral("must be a text"));
        return m_object.value(key).toString();
    }

    template <typename Enum>
    std::optional<Enum> enumeration(const QString &key, const QStringList &names) const
    {
        const std::optional<QString> name = text(key);
        if (!name)
            return std::nullopt;
        // Names are looked up in the given list; an unknown name fails and the message lists the
        // allowed names.
        const std::optional<Enum> value = EditorEnums::fromName<Enum>(*name, names);
        if (!value)
            fail(path(key), QStringLiteral("unknown value \"%1\" (one of %2)").arg(*name, names.join(QStringLiteral(", "))));
        return value;
    }

    std::optional<quint32> color(const QString &key) const
    {
        const std::optional<QString> value = text(key);
        if (!value)
            return std::nullopt;
        static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{8}$"));
        // Needs exactly eight hex digits after '#', alpha first, so shorter forms such as #RRGGBB
        // fail.
        if (!pattern.match(*value).hasMatch())
            fail(path(key), QStringLiteral("must be a colour \"#AARRGGBB\""));
        // Drops the '#' and reads the rest as one base-16 number, so "#FF00FF00" becomes
        // 0xFF00FF00.
        return value->mid(1).toUInt(nullptr, 16);
    }

    QJsonArray array(const QString &key) const
    {
        // Absent or null lists read as empty, so every list field is optional.
        if (!has(key))
            return {};
        if (!m_object.value(key).isArray())
            fail(path(key), QStringLiteral("must be a list"));
        return m_object.value(key).toArray();
    }

    QJsonObject object(const QJsonValue &value, const QString &itemPath) const
    {
        // itemPath comes from the caller because list items have no key of their own.
        if (!value.isObject())
            fail(itemPath, QStringLiteral("must be an object"));
        return value.toObject();
    }

    // A path to an existing file, relative to baseDir unless absolute.
    QString existingFile(const QString &key, const QString &baseDir, bool required) const
    {
        const std::optional<QString> value = text(key);
        if (!value) {
            if (required)
                fail(path(key), QStringLiteral("missing"));
            return QString();
        }
        // An empty string is an error, not treated as absent.
        if (value->isEmpty())
            fail(path(key), QStringLiteral("must not be empty"));
        // A relative value resolves against baseDir and an absolute one is kept. cleanPath folds
        // ".." parts, so "clips/../a.mp4" becomes baseDir/a.mp4.
        const QString absolute = QDir::cleanPath(QDir(baseDir).absoluteFilePath(*value));
        // The path must name an existing regular file when the project is read; a folder fails
        // too.
        if (!QFileInfo(absolute).isFile())
            fail(path(key), QStringLiteral("no such file: %1").arg(QDir::toNativeSeparators(absolute)));
        return absolute;
    }

private:
    QJsonObject m_object;
    QString m_path;
};

// Marks a length the file left out. These fields are always read with a minimum of 0, so -1 can
// never come from the file itself.
constexpr double kNoValue = -1;
constexpr qint64 kMaxInt = std::numeric_limits<qint64>::max();

const QStringList &visualKeys()
{
    // Library clips and timeline clips share one key set, matching the single writer in write.
    static const QStringList keys{
        QStringLiteral("id"),                QStringLiteral("file"),            QStringLiteral("type"),
        QStringLiteral("thumbnail"),         QStringLiteral("thumbnail_loading"), QStringLiteral("track"),
        QStringLiteral("timeline_start_ms"), QStringLiteral("source_duration_ms"), QStringLiteral("trim_start_ms"),
        QStringLiteral("trim_end_ms"),       QStringLiteral("transition_in"),   QStringLiteral("transition_out"),
        QStringLiteral("transition_in_ms"),  QStringLiteral("transition_out_ms"), QStringLiteral("effect_strength")};
    return keys;
}

// One visual clip; durations the file leaves out stay kNoValue until _finish.
VisualClip readVisual(EditorProject &project, const QJsonObject &object, const QString &path, const QString &baseDir,
                      bool library, int index, int trackCount)
{
    // library selects the defaults. Library clips get library ids, row 0 and fade transitions.
    // Timeline clips get timeline ids, the top row and the placement rotation for their list
    // index.
    const Fields f(object, path, visualKeys());
    VisualClip clip;
    clip.file = f.existingFile(QStringLiteral("file"), baseDir, true);
    // An explicit type wins; otherwise the file suffix decides, and a name that is neither photo
    // nor video is an error.
    if (const auto type = f.enumeration<VisualType>(QStringLiteral("type"), EditorEnums::visualTypeNames())) {
        clip.type = *type;
    } else if (const auto fromName = EditorProject::_visualTypeForPath(clip.file)) {
        clip.type = *fromName;
    } else {
        fail(f.path(QStringLiteral("type")), QStringLiteral("missing, and the file name is no photo or video"));
    }
    // value_or builds its argument before the check, so a stamp is drawn for a new id even when
    // the file gives one; the file's id is the one kept.
    clip.id = f.text(QStringLiteral("id")).value_or(library ? project._libraryId(clip.file)
                                                            : project._timelineId(clip.file));
    clip.thumbnail = f.existingFile(QStringLiteral("thumbnail"), baseDir, false);
    clip.thumbnailLoading = f.boolean(QStringLiteral("thumbnail_loading")).value_or(false);
    clip.track = static_cast<int>(
        f.integer(QStringLiteral("track"), 0, kMaxInt).value_or(library ? 0 : trackCount - 1));
    // Only timeline clips are checked against the row count; library clips accept any non-negative
    // row.
    if (!library && clip.track >= trackCount)
        fail(f.path(QStringLiteral("track")),
             QStringLiteral("row %1 is beyond the visual track count %2").arg(clip.track).arg(trackCount));
    // Missing lengths become kNoValue, so _finish can tell them apart from a written 0.
    clip.timelineStartMs = f.number(QStringLiteral("timeline_start_ms"), 0).value_or(0);
    clip.sourceDurationMs = f.number(QStringLiteral("source_duration_ms"), 0).value_or(kNoValue);
    clip.trimStartMs = f.number(QStringLiteral("trim_start_ms"), 0).value_or(0);
    clip.trimEndMs = f.number(QStringLiteral("trim_end_ms"), 0).value_or(kNoValue);
    // A photo has no source position to skip, so any trim start other than 0 fails.
    if (clip.type == VisualType::image && clip.trimStartMs != 0)
        fail(f.path(QStringLiteral("trim_start_ms")), QStringLiteral("a photo starts at 0"));
    // Without transitions in the file, a timeline clip gets what placing it as the index-th clip
    // would give, the same rule _placedClip uses.
    const ClipTransition defaultIn = library ? ClipTransition::fade : EditorProject::_placedTransitionIn(index);
    const ClipTransition defaultOut = library ? ClipTransition::fade : EditorProject::_placedTransitionOut(index);
    clip.transitionIn = f.enumeration<ClipTransition>(QStringLiteral("transition_in"), EditorEnums::clipTransitionNames())
                            .value_or(defaultIn);
    clip.transitionOut =
        f.enumeration<ClipTransition>(QStringLiteral("transition_out"), EditorEnums::clipTransitionNames())
            .value_or(defaultOut);
    // Each transition length defaults to 650 ms. Effect strength must lie between 0.2 and 2.0 and
    // defaults to 1.
    clip.transitionInMs = f.number(QStringLiteral("transition_in_ms"), 0).value_or(650);
    clip.transitionOutMs = f.number(QStringLiteral("transition_out_ms"), 0).value_or(650);
    clip.effectStrength = f.number(QStringLiteral("effect_strength"), 0.2, 2.0).value_or(1);
    return clip;
}

TextClip readText(EditorProject &project, const QJsonObject &object, const QString &path, int trackCount)
{
    static const QStringList keys{QStringLiteral("id"),        QStringLiteral("text"),     QStringLiteral("start_ms"),
                                  QStringLiteral("end_ms"),    QStringLiteral("track"),    QStringLiteral("is_lyric"),
                                  QStringLiteral("animation"), QStringLiteral("font_size"), QStringLiteral("y"),
                                  QStringLiteral("color"),     QStringLiteral("background_color"),
                                  QStringLiteral("bold"),      QStringLiteral("awaiting_sync")};
    const Fields f(object, path, keys);
    const auto text = f.text(QStringLiteral("text"));
    if (!text)
        fail(f.path(QStringLiteral("text")), QStringLiteral("missing"));
    const auto start = f.number(QStringLiteral("start_ms"), 0);
    const auto end = f.number(QStringLiteral("end_ms"), 0);
    if (!start)
        fail(f.path(QStringLiteral("start_ms")), QStringLiteral("missing"));
    if (!end)
        fail(f.path(QStringLiteral("end_ms")), QStringLiteral("missing"));
    // Equal start and end are allowed and give a zero-length text.
    if (*end < *start)
        fail(f.path(QStringLiteral("end_ms")), QStringLiteral("ends before start_ms"));
    // Texts default to row 0, the bottom row, while timeline visuals default to the top row.
    const int track = static_cast<int>(f.integer(QStringLiteral("track"), 0, kMaxInt).value_or(0));
    if (track >= trackCount)
        fail(f.path(QStringLiteral("track")),
             QStringLiteral("row %1 is beyond the text track count %2").arg(track).arg(trackCount));
    // Starting from _newTextClip gives every missing style field the project's text style. _parse
    // reads that style from the root before any text clip, so the file's own text_size, text_color
    // and the rest are the fallback.
    TextClip clip = project._newTextClip(*text, *start, *end, track);
    if (const auto id = f.text(QStringLiteral("id")))
        clip.id = *id;
    clip.isLyric = f.boolean(QStringLiteral("is_lyric")).value_or(false);
    clip.animation = f.enumeration<TextAnimation>(QStringLiteral("animation"), EditorEnums::textAnimationNames())
                         .value_or(clip.animation);
    // The AI draft makes chorus lines five points larger than the largest style size.
    clip.fontSize = f.number(QStringLiteral("font_size"), 14, 89).value_or(clip.fontSize);
    clip.y = f.number(QStringLiteral("y"), -0.88, 0.88).value_or(clip.y);
    clip.color = f.color(QStringLiteral("color")).value_or(clip.color);
    clip.backgroundColor = f.color(QStringLiteral("background_color")).value_or(clip.backgroundColor);
    clip.bold = f.boolean(QStringLiteral("bold")).value_or(clip.bold);
    // Texts waiting for sync still load with their times; the project's duration and the
    // active-text query skip them.
    clip.awaitingSync = f.boolean(QStringLiteral("awaiting_sync")).value_or(false);
    return clip;
}

QList<bool> readMuted(const Fields &f, const QString &key, int count)
{
    // array() runs first, so a present value that is not a list fails with "must be a list" before
    // the absence check.
    const QJsonArray list = f.array(key);
    if (!f.has(key))
        return QList<bool>(count, false);
    // The list must match the row count exactly: three rows with [true, false] fails, naming 3.
    if (list.size() != count)
        fail(f.path(key), QStringLiteral("must have one entry per track (%1)").arg(count));
    QList<bool> muted;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list.at(i).isBool())
            fail(at(f.path(key), i), QStringLiteral("must be true or false"));
        muted.append(list.at(i).toBool());
    }
    return muted;
}

QString colorText(quint32 argb)
{
    // Pads to eight uppercase hex digits, so the output always matches the colour pattern on
    // reading: 0xffffffff is written as #FFFFFFFF.
    return QLatin1Char('#') + QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

QJsonValue relativePath(const QDir &base, const QString &file)
{
    // An empty path, such as a clip with no thumbnail, is written as null, which the reader takes
    // as absent.
    if (file.isEmpty())
        return QJsonValue::Null;
    // Paths use forward slashes; a file outside base comes out with ".." parts, which existingFile
    // resolves back.
    return QDir::fromNativeSeparators(base.relativeFilePath(file));
}

void checkTrims(const VisualClip &clip, const QString &path)
{
    // Runs only after finishVisual, once the kNoValue sentinels hold real lengths.
    if (clip.trimEndMs > clip.sourceDurationMs)
        fail(member(path, QStringLiteral("trim_end_ms")),
             QStringLiteral("%1 is beyond the source length %2").arg(clip.trimEndMs).arg(clip.sourceDurationMs));
    // Together these keep trimStart <= trimEnd <= source length; equal values pass.
    if (clip.trimStartMs > clip.trimEndMs)
        fail(member(path, QStringLiteral("trim_start_ms")), QStringLiteral("is after trim_end_ms"));
}

// Lengths by how the clip was made: a photo shows 10 s, a video its probed length (1 s when unknown).
void finishVisual(VisualClip &clip, double probedMs, bool library)
{
    // Only lengths the file left out are filled; written ones are kept.
    if (clip.sourceDurationMs == kNoValue) {
        // A photo without a source length takes its trim end when given, or else 10000 ms. A video
        // takes the probe with a 1000 ms floor, so a failed probe (0) gives 1000.
        if (clip.type == VisualType::image)
            clip.sourceDurationMs = clip.trimEndMs == kNoValue ? EditorProject::kPhotoDisplayMs : clip.trimEndMs;
        else
            clip.sourceDurationMs = std::max(1000.0, probedMs);
    }
    // A missing trim end shows the whole source for library clips and videos. A timeline photo
    // shows 10000 ms even when its source is longer: source 20000 gives trim end 10000.
    if (clip.trimEndMs == kNoValue)
        clip.trimEndMs = library || clip.type == VisualType::video ? clip.sourceDurationMs : EditorProject::kPhotoDisplayMs;
}

} // namespace

EditorProjectFile::Parsed EditorProjectFile::_parse(const QByteArray &json, const QString &baseDir,
                                                    EditorProject::MicrosecondClock clock)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Syntax errors report Qt's message and the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError)
        throw PcError(QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw PcError(QStringLiteral("not a JSON object"));

    static const QStringList keys{
        QStringLiteral("version"),      QStringLiteral("ratio"),           QStringLiteral("media_library"),
        QStringLiteral("visual_clips"), QStringLiteral("visual_track_count"), QStringLiteral("visual_track_muted"),
        QStringLiteral("text_clips"),   QStringLiteral("text_track_count"), QStringLiteral("text_track_muted"),
        QStringLiteral("music_clips"),  QStringLiteral("music_muted"),     QStringLiteral("brightness"),
        QStringLiteral("saturation"),   QStringLiteral("contrast"),        QStringLiteral("warmth"),
        QStringLiteral("opacity"),      QStringLiteral("text_size"),       QStringLiteral("text_y"),
        QStringLiteral("text_color"),   QStringLiteral("text_animation"),  QStringLiteral("text_bold"),
        QStringLiteral("lyrics_input"), QStringLiteral("bpm"),             QStringLiteral("beat_times_ms"),
        QStringLiteral("master_prompt"), QStringLiteral("scenes"),         QStringLiteral("timeline_zoom")};
    const Fields f(document.object(), QString(), keys);
    const auto version = f.integer(QStringLiteral("version"), 0, kMaxInt);
    if (!version)
        fail(QStringLiteral("version"), QStringLiteral("missing"));
    // Only the exact version this program writes is accepted; older and newer files both fail.
    if (*version != kVersion)
        fail(QStringLiteral("version"), QStringLiteral("version %1 is not supported (this program reads %2)")
                                            .arg(*version)
                                            .arg(kVersion));

    // The clock moves into the project, so ids made for clips without one follow it.
    Parsed parsed{EditorProject(std::move(clock)), {}, {}, {}};
    EditorProject &project = parsed.project;
    project.ratio = f.enumeration<ProjectRatio>(QStringLiteral("ratio"), EditorEnums::projectRatioNames());
    // Row counts (1 to 1000, default 1) are read before the mute lists and the clip lists, which
    // are checked against them.
    project.visualTrackCount = static_cast<int>(f.integer(QStringLiteral("visual_track_count"), 1, 1000).value_or(1));
    project.visualTrackMuted = readMuted(f, QStringLiteral("visual_track_muted"), project.visualTrackCount);
    project.textTrackCount = static_cast<int>(f.integer(QStringLiteral("text_track_count"), 1, 1000).value_or(1));
    project.textTrackMuted = readMuted(f, QStringLiteral("text_track_muted"), project.textTrackCount);
    project.musicMuted = f.boolean(QStringLiteral("music_muted")).value_or(false);
    // Picture adjustments range from -100 to 100 and default to 0; opacity runs from 0 to 100 and
    // defaults to 100.
    project.brightness = f.number(QStringLiteral("brightness"), -100, 100).value_or(0);
    project.saturation = f.number(QStringLiteral("saturation"), -100, 100).value_or(0);
    project.contrast = f.number(QStringLiteral("contrast"), -100, 100).value_or(0);
    project.warmth = f.number(QStringLiteral("warmth"), -100, 100).value_or(0);
    project.opacity = f.number(QStringLiteral("opacity"), 0, 100).value_or(100);
    // The text style is read before text_clips because readText copies it into each text that
    // leaves fields out.
    project.textSize = f.number(QStringLiteral("text_size"), 14, 84).value_or(34);
    project.textY = f.number(QStringLiteral("text_y"), -0.88, 0.88).value_or(0.56);
    project.textColor = f.color(QStringLiteral("text_color")).value_or(0xffffffff);
    project.textAnimation = f.enumeration<TextAnimation>(QStringLiteral("text_animation"), EditorEnums::textAnimationNames())
                                .value_or(TextAnimation::fade);
    project.textBold = f.boolean(QStringLiteral("text_bold")).value_or(true);
    project.lyricsInput = f.text(QStringLiteral("lyrics_input")).value_or(QString());
    project.bpm = f.number(QStringLiteral("bpm"), 0).value_or(0);
    project.masterPrompt = f.text(QStringLiteral("master_prompt")).value_or(QString());
    project.timelineZoom = f.number(QStringLiteral("timeline_zoom"), 0).value_or(34);

    const QJsonArray beats = f.array(QStringLiteral("beat_times_ms"));
    for (qsizetype i = 0; i < beats.size(); ++i) {
        // Each beat must be a non-negative number; the first bad entry stops the read.
        if (!beats.at(i).isDouble() || beats.at(i).toDouble() < 0)
            fail(at(QStringLiteral("beat_times_ms"), i), QStringLiteral("must be a number of ms, not negative"));
        project.beatTimesMs.append(beats.at(i).toDouble());
    }
    const QJsonArray scenes = f.array(QStringLiteral("scenes"));
    for (qsizetype i = 0; i < scenes.size(); ++i) {
        const QString path = at(QStringLiteral("scenes"), i);
        const Fields s(f.object(scenes.at(i), path), path,
                       {QStringLiteral("index"), QStringLiteral("start_ms"), QStringLiteral("end_ms"),
                        QStringLiteral("label"), QStringLiteral("prompt")});
        AiStoryboardScene scene;
        // A scene without an index takes its position in the list; one without end_ms ends where
        // it starts.
        scene.index = static_cast<int>(s.integer(QStringLiteral("index"), 0, 100000).value_or(i));
        scene.start = s.number(QStringLiteral("start_ms"), 0).value_or(0);
        scene.end = s.number(QStringLiteral("end_ms"), 0).value_or(scene.start);
        scene.label = s.text(QStringLiteral("label")).value_or(QString());
        scene.prompt = s.text(QStringLiteral("prompt")).value_or(QString());
        project.scenes.append(scene);
    }

    const QJsonArray library = f.array(QStringLiteral("media_library"));
    for (qsizetype i = 0; i < library.size(); ++i) {
        const QString path = at(QStringLiteral("media_library"), i);
        const VisualClip clip =
            readVisual(project, f.object(library.at(i), path), path, baseDir, true, static_cast<int>(i), 1);
        // Only videos with no written length are queued. A photo without one is filled in later
        // from its trim end or the 10000 ms default.
        if (clip.sourceDurationMs == kNoValue && clip.type == VisualType::video)
            parsed.libraryToProbe.append(static_cast<int>(i));
        project.mediaLibrary.append(clip);
    }
    const QJsonArray visuals = f.array(QStringLiteral("visual_clips"));
    for (qsizetype i = 0; i < visuals.size(); ++i) {
        const QString path = at(QStringLiteral("visual_clips"), i);
        const VisualClip clip = readVisual(project, f.object(visuals.at(i), path), path, baseDir, false,
                                           static_cast<int>(i), project.visualTrackCount);
        // Timeline clips get their own queue, so probe results can be matched back to them by
        // position.
        if (clip.sourceDurationMs == kNoValue && clip.type == VisualType::video)
            parsed.visualToProbe.append(static_cast<int>(i));
        project.visualClips.append(clip);
    }
    const QJsonArray texts = f.array(QStringLiteral("text_clips"));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString path = at(QStringLiteral("text_clips"), i);
        project.textClips.append(readText(project, f.object(texts.at(i), path), path, project.textTrackCount));
    }
    const QJsonArray music = f.array(QStringLiteral("music_clips"));
    for (qsizetype i = 0; i < music.size(); ++i) {
        const QString path = at(QStringLiteral("music_clips"), i);
        const Fields m(f.object(music.at(i), path), path,
                       {QStringLiteral("id"), QStringLiteral("file"), QStringLiteral("duration_ms")});
        MusicClip clip;
        clip.file = m.existingFile(QStringLiteral("file"), baseDir, true);
        // A music clip without an id gets a new one from the project's clock.
        clip.id = m.text(QStringLiteral("id")).value_or(project._musicId(clip.file));
        const auto duration = m.integer(QStringLiteral("duration_ms"), 0, kMaxInt);
        clip.durationMs = duration.value_or(0);
        // A missing duration is stored as 0 and queued; a written 0 is kept and not probed.
        if (!duration)
            parsed.musicToProbe.append(static_cast<int>(i));
        project.musicClips.append(clip);
    }
    return parsed;
}

void EditorProjectFile::_finish(Parsed &parsed, const QList<double> &libraryMs, const QList<double> &visualMs,
                                const QList<qint64> &musicMs)
{
    EditorProject &project = parsed.project;
    for (int i = 0; i < project.mediaLibrary.size(); ++i) {
        // Probe results come in the order of the queue lists, so indexOf maps a clip index back to
        // its result. Clips that were not queued pass 0, which finishVisual does not use, because
        // their length is already known or they are photos.
        const qsizetype probed = parsed.libraryToProbe.indexOf(i);
        // QList::value returns 0 when the result list is shorter than the queue.
        finishVisual(project.mediaLibrary[i], probed < 0 ? 0 : libraryMs.value(probed), true);
        checkTrims(project.mediaLibrary.at(i), at(QStringLiteral("media_library"), i));
    }
    for (int i = 0; i < project.visualClips.size(); ++i) {
        const qsizetype probed = parsed.visualToProbe.indexOf(i);
        finishVisual(project.visualClips[i], probed < 0 ? 0 : visualMs.value(probed), false);
        checkTrims(project.visualClips.at(i), at(QStringLiteral("visual_clips"), i));
    }
    // Music results line up with musicToProbe by position and overwrite the 0 stored during
    // parsing.
    for (qsizetype j = 0; j < parsed.musicToProbe.size(); ++j)
        project.musicClips[parsed.musicToProbe.at(j)].durationMs = musicMs.value(j);
}

QCoro::Task<EditorProject> EditorProjectFile::read(QString path, EditorProject::MicrosecondClock clock)
{
    QFile file(path);
    // An open failure throws before any parsing and names the path with native separators.
    if (!file.open(QIODevice::ReadOnly))
        throw PcError(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray json = file.readAll();
    // Relative media paths resolve against the folder that holds the project file.
    Parsed parsed = _parse(json, QFileInfo(path).absolutePath(), std::move(clock));

    QList<double> libraryMs;
    // Probes run one after another, not in parallel. parsed lives in the coroutine frame, so
    // references into it stay valid across each co_await.
    for (const int i : parsed.libraryToProbe) {
        auto probe = EditorMediaProbe::_durationMs(parsed.project.mediaLibrary.at(i).file);
        const std::optional<qint64> ms = co_await std::move(probe);
        // A probe that finds no length gives 0, which becomes 1000 ms for a video and stays 0 for
        // music.
        libraryMs.append(static_cast<double>(ms.value_or(0)));
    }
    QList<double> visualMs;
    for (const int i : parsed.visualToProbe) {
        auto probe = EditorMediaProbe::_durationMs(parsed.project.visualClips.at(i).file);
        const std::optional<qint64> ms = co_await std::move(probe);
        visualMs.append(static_cast<double>(ms.value_or(0)));
    }
    QList<qint64> musicMs;
    for (const int i : parsed.musicToProbe) {
        auto probe = EditorMediaProbe::_durationMs(parsed.project.musicClips.at(i).file);
        const std::optional<qint64> ms = co_await std::move(probe);
        musicMs.append(ms.value_or(0));
    }
    // Trims are checked only here, once every length is known, so a bad trim fails the read only
    // after probing.
    _finish(parsed, libraryMs, visualMs, musicMs);
    co_return parsed.project;
}

QByteArray EditorProjectFile::write(const EditorProject &project, const QString &baseDir)
{
    // Media paths are written relative to baseDir, and read later resolves them against the
    // project file's folder.
    const QDir base(baseDir);
    const auto visual = [&base](const VisualClip &clip) {
        return QJsonObject{
            {QStringLiteral("id"), clip.id},
            {QStringLiteral("file"), relativePath(base, clip.file)},
            {QStringLiteral("type"), EditorEnums::name(clip.type, EditorEnums::visualTypeNames())},
            {QStringLiteral("thumbnail"), relativePath(base, clip.thumbnail)},
            {QStringLiteral("thumbnail_loading"), clip.thumbnailLoading},
            {QStringLiteral("track"), clip.track},
            {QStringLiteral("timeline_start_ms"), clip.timelineStartMs},
            {QStringLiteral("source_duration_ms"), clip.sourceDurationMs},
            {QStringLiteral("trim_start_ms"), clip.trimStartMs},
            {QStringLiteral("trim_end_ms"), clip.trimEndMs},
            {QStringLiteral("transition_in"), EditorEnums::name(clip.transitionIn, EditorEnums::clipTransitionNames())},
            {QStringLiteral("transition_out"), EditorEnums::name(clip.transitionOut, EditorEnums::clipTransitionNames())},
            {QStringLiteral("transition_in_ms"), clip.transitionInMs},
            {QStringLiteral("transition_out_ms"), clip.transitionOutMs},
            {QStringLiteral("effect_strength"), clip.effectStrength}};
    };
    QJsonArray library;
    for (const VisualClip &clip : project.mediaLibrary)
        library.append(visual(clip));
    QJsonArray visuals;
    for (const VisualClip &clip : project.visualClips)
        visuals.append(visual(clip));
    QJsonArray texts;
    for (const TextClip &clip : project.textClips) {
        texts.append(QJsonObject{
            {QStringLiteral("id"), clip.id},
            {QStringLiteral("text"), clip.text},
            {QStringLiteral("start_ms"), clip.startMs},
            {QStringLiteral("end_ms"), clip.endMs},
            {QStringLiteral("track"), clip.track},
            {QStringLiteral("is_lyric"), clip.isLyric},
            {QStringLiteral("animation"), EditorEnums::name(clip.animation, EditorEnums::textAnimationNames())},
            {QStringLiteral("font_size"), clip.fontSize},
            {QStringLiteral("y"), clip.y},
            {QStringLiteral("color"), colorText(clip.color)},
            {QStringLiteral("background_color"), colorText(clip.backgroundColor)},
            {QStringLiteral("bold"), clip.bold},
            {QStringLiteral("awaiting_sync"), clip.awaitingSync}});
    }
    QJsonArray music;
    for (const MusicClip &clip : project.musicClips) {
        music.append(QJsonObject{{QStringLiteral("id"), clip.id},
                                 {QStringLiteral("file"), relativePath(base, clip.file)},
                                 {QStringLiteral("duration_ms"), clip.durationMs}});
    }
    QJsonArray visualMuted;
    for (const bool muted : project.visualTrackMuted)
        visualMuted.append(muted);
    QJsonArray textMuted;
    for (const bool muted : project.textTrackMuted)
        textMuted.append(muted);
    QJsonArray beats;
    for (const double beat : project.beatTimesMs)
        beats.append(beat);
    QJsonArray scenes;
    for (const AiStoryboardScene &scene : project.scenes) {
        scenes.append(QJsonObject{{QStringLiteral("index"), scene.index},
                                  {QStringLiteral("start_ms"), scene.start},
                                  {QStringLiteral("end_ms"), scene.end},
                                  {QStringLiteral("label"), scene.label},
                                  {QStringLiteral("prompt"), scene.prompt}});
    }
    // Every field is written, including lengths filled by probing, so reading the output back
    // queues no probes and uses no defaults. An unset ratio is written as null.
    const QJsonObject root{
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("ratio"), project.ratio ? QJsonValue(EditorEnums::name(*project.ratio, EditorEnums::projectRatioNames()))
                                                : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("media_library"), library},
        {QStringLiteral("visual_clips"), visuals},
        {QStringLiteral("visual_track_count"), project.visualTrackCount},
        {QStringLiteral("visual_track_muted"), visualMuted},
        {QStringLiteral("text_clips"), texts},
        {QStringLiteral("text_track_count"), project.textTrackCount},
        {QStringLiteral("text_track_muted"), textMuted},
        {QStringLiteral("music_clips"), music},
        {QStringLiteral("music_muted"), project.musicMuted},
        {QStringLiteral("brightness"), project.brightness},
        {QStringLiteral("saturation"), project.saturation},
        {QStringLiteral("contrast"), project.contrast},
        {QStringLiteral("warmth"), project.warmth},
        {QStringLiteral("opacity"), project.opacity},
        {QStringLiteral("text_size"), project.textSize},
        {QStringLiteral("text_y"), project.textY},
        {QStringLiteral("text_color"), colorText(project.textColor)},
        {QStringLiteral("text_animation"), EditorEnums::name(project.textAnimation, EditorEnums::textAnimationNames())},
        {QStringLiteral("text_bold"), project.textBold},
        {QStringLiteral("lyrics_input"), project.lyricsInput},
        {QStringLiteral("bpm"), project.bpm},
        {QStringLiteral("beat_times_ms"), beats},
        {QStringLiteral("master_prompt"), project.masterPrompt},
        {QStringLiteral("scenes"), scenes},
        {QStringLiteral("timeline_zoom"), project.timelineZoom}};
    // Indented output stays readable by hand; inside each object, keys come out in QJsonObject's
    // sorted order, not in the order above.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
