/*
 * Turns an EditorProject and a Request into one FFmpeg argument list. Input 0 is a black lavfi
 * canvas, visual clip k is input k + 1, and music clip j is input visualCount + 1 + j. Each visual
 * clip, in track and start order, is scaled, colour-adjusted, given its transition filters and
 * overlaid onto the running video label. Texts are then drawn over the result with drawtext, and
 * clip sounds and music are mixed. The anonymous helpers escape text for the layers of parsing the
 * graph passes through, and build the smoothstep time expressions.
 */
#include "editor/editor_export_graph.h"

#include "core/pc_number_format.h"
#include "editor/editor_project.h"

#include <algorithm>

namespace {

QString fixed(double value, int digits)
{
    return PcNumberFormat::toFixed(value, digits);
}

// Milliseconds as seconds with three digits after the point, the unit every time option and
// expression here uses.
QString seconds3(double ms)
{
    return fixed(ms / 1000.0, 3);
}

// Puts a backslash before every backslash and every character of `specials`.
QString backslashEscape(const QString &text, const QString &specials)
{
    QString out;
    out.reserve(text.size() + 8);
    // For example, with specials ":" the text a:b becomes a\:b, and a backslash becomes two.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || specials.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// A value for the filter option parser, which splits at ':', unescapes '\' and quotes, and trims
// unescaped white space at both ends.
QString optionValue(const QString &text)
{
    // Escapes backslash, quote and colon so they reach the option value literally.
    QString escaped = backslashEscape(text, QStringLiteral("':"));
    const auto isSpace = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r'); };
    // Counts leading white space, which the parser would trim, so each such character can be
    // escaped to survive.
    int lead = 0;
    while (lead < escaped.size() && isSpace(escaped.at(lead)))
        ++lead;
    QString out;
    for (int i = 0; i < lead; ++i)
        out += QLatin1Char('\\') + escaped.at(i);
    QString rest = escaped.mid(lead);
    int trail = static_cast<int>(rest.size());
    // White space is never escaped above, so a trailing run of it is bare.
    while (trail > 0 && isSpace(rest.at(trail - 1)))
        --trail;
    out += rest.left(trail);
    for (int i = trail; i < rest.size(); ++i)
        out += QLatin1Char('\\') + rest.at(i);
    return out;
}

// The inside of a single-quoted span of the filter graph: a quote closes, is escaped and reopens.
QString graphQuoted(const QString &text)
{
    QString out = text;
    // it's becomes it'\''s: the quote closes the span, an escaped quote follows, and a new span
    // opens.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return out;
}

QString hexColor(quint32 argb)
{
    return QStringLiteral("0x%1@%2")
        .arg(argb & 0xffffffu, 6, 16, QLatin1Char('0'))
        .arg(fixed(static_cast<double>((argb >> 24) & 0xffu) / 255.0, 3));
}

// The smoothstep ease 3u²−2u³ of min(t/d, 1), with graph-escaped commas.
QString easeIn(const QString &t, const QString &d)
{
    // At t = d/2, u = 0.5 gives 3 × 0.25 − 2 × 0.125 = 0.5; from t = d on, the value stays at 1.
    // The commas are escaped because the graph splits filters at bare commas.
    return QStringLiteral("(3*pow(min(%1/%2\\,1)\\,2)-2*pow(min(%1/%2\\,1)\\,3))").arg(t, d);
}

// An opacity ramp evaluated on every frame: colorchannelmixer takes no time expression, so
// sendcmd sets its alpha factor from the frame time T just before the frame reaches it.
QString perFrameAlpha(const QString &expression, const QString &name)
{
    const QString commands = QStringLiteral("0 [expr] colorchannelmixer@%1 aa '%2'").arg(name, expression);
    // Escaped twice, innermost first: once for the sendcmd option value (quote, colon), then for
    // the graph level (quote, brackets, comma, semicolon).
    const QString graphText = backslashEscape(backslashEscape(commands, QStringLiteral("':")), QStringLiteral("'[],;"));
    // The mixer's instance name is what sendcmd targets, so it must be unique within the graph;
    // aa=1 holds until the first command arrives.
    return QStringLiteral("sendcmd=c=%1,colorchannelmixer@%2=aa=1").arg(graphText, name);
}

} // namespace

double EditorExportGraph::_exportSeconds(const EditorProject &project)
{
    // At least one second: a 400 ms project exports 1 s, and 12345 ms exports 12.345 s.
    return std::max(1.0, project._projectDurationMs() / 1000.0);
}

QList<int> EditorExportGraph::_overlayOrder(const EditorProject &project)
{
    QList<int> order;
    for (int i = 0; i < project.visualClips.size(); ++i)
        order.append(i);
    // The stable sort keeps list order for clips on the same track with the same start. Lower
    // tracks are overlaid first and so end up beneath higher ones.
    std::stable_sort(order.begin(), order.end(), [&project](int a, int b) {
        const VisualClip &x = project.visualClips.at(a);
        const VisualClip &y = project.visualClips.at(b);
        if (x.track != y.track)
            return x.track < y.track;
        return x.timelineStartMs < y.timelineStartMs;
    });
    return order;
}

QList<int> EditorExportGraph::_clipsToProbeForAudio(const EditorProject &project)
{
    QList<int> clips;
    for (const int k : _overlayOrder(project)) {
        const VisualClip &clip = project.visualClips.at(k);
        // A track missing from visualTrackMuted counts as unmuted.
        if (clip.type == VisualType::video && !project.visualTrackMuted.value(clip.track, false))
            clips.append(k);
    }
    return clips;
}

QString EditorExportGraph::_ffmpegTransitionVideoFilter(const VisualClip &clip, int width, int height, int clipIndex)
{
    // s is the visible length, at least 1 ms. The ramps are capped at 45% of it: with s = 2 and
    // transitionInMs 1500, din = min(1.5, 0.9) = 0.9.
    const double s = std::max(clip.visibleDurationMs() / 1000.0, 0.001);
    double din = std::min(clip.transitionInMs / 1000.0, 0.45 * s);
    double dout = std::min(clip.transitionOutMs / 1000.0, 0.45 * s);
    // The out ramp never starts before the in ramp ends. This is computed before the 0.001 floors
    // below, which only keep the divisions in the expressions away from zero.
    const double outStart = std::max(s - dout, din);
    din = std::max(din, 0.001);
    dout = std::max(dout, 0.001);
    const double g = std::clamp(clip.effectStrength, 0.2, 2.0);
    const QString DIN = fixed(din, 4);
    const QString DOUT = fixed(dout, 4);
    const QString OS = fixed(outStart, 4);
    const QString W = QString::number(width);
    const QString H = QString::number(height);
    const QString t = QStringLiteral("t");
    // These filters run before setpts in the clip's chain, so their t is not yet shifted by the
    // clip's timeline start.
    const QString ease = easeIn(t, DIN);

    // The fade ramps as plain expressions of the frame time T (escaped later as a whole).
    const QString fadeIn = QStringLiteral("if(lt(T,%1),0.88+0.12*(3*pow(T/%1,2)-2*pow(T/%1,3)),1)").arg(DIN);
    // Stays at 1 until OS, then eases down to 0.88 over dout.
    const QString fadeOut =
        QStringLiteral("if(lt(T,%1),1,1-0.12*(3*pow(min((T-%1)/%2,1),2)-2*pow(min((T-%1)/%2,1),3)))").arg(OS, DOUT);
    const bool bothFade = clip.transitionIn == ClipTransition::fade && clip.transitionOut == ClipTransition::fade;

    QStringList filters;
    switch (clip.transitionIn) {
    case ClipTransition::fade:
        // With a fade at both ends one filter carries the product of both ramps.
        filters << perFrameAlpha(bothFade ? QStringLiteral("(%1)*(%2)").arg(fadeIn, fadeOut) : fadeIn,
                                 QStringLiteral("fade%1").arg(clipIndex));
        break;
    case ClipTransition::zoomIn: {
        // With strength 1, z = 0.12, so the first frame is scaled by 1.12 and eases back to 1. The
        // crop takes the frame back to W × H.
        const QString z = fixed(g * 0.12, 4);
        const QString factor = QStringLiteral("(1+%1*(1-%2))").arg(z, ease);
        filters << QStringLiteral("scale=w='iw*%1':h='ih*%1':eval=frame").arg(factor)
                << QStringLiteral("crop=%1:%2").arg(W, H);
        break;
    }
    case ClipTransition::zoomOut: {
        // Grows from 0.90 to 1.0; pad centres the smaller frame on a transparent W × H canvas.
        const QString factor = QStringLiteral("(0.90+0.10*%1)").arg(ease);
        filters << QStringLiteral("scale=w='iw*%1':h='ih*%1':eval=frame").arg(factor)
                << QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black@0").arg(W, H);
        break;
    }
    case ClipTransition::spin: {
        // The tilt starts at q·π radians (0.08π at strength 1) and eases to 0. rotw and roth
        // enlarge the canvas to fit the rotation, and the scale brings the frame back to W × H.
        const QString q = fixed(g * 0.08, 4);
        filters << QStringLiteral("rotate='%1*PI*(1-%2)':ow=rotw(iw):oh=roth(ih):c=black@0").arg(q, ease)
                << QStringLiteral("scale=%1:%2").arg(W, H);
        break;
    }
    case ClipTransition::flash:
        // Brightness follows a half sine: 0 at the start, g × 0.25 at DIN / 2, and 0 again from
        // DIN on.
        filters << QStringLiteral("eq=brightness='%1*sin(PI*min(t/%2\\,1))':eval=frame").arg(fixed(g * 0.25, 4), DIN);
        break;
    case ClipTransition::colorPulse:
        // hue evaluates its expressions on every frame and has no eval option.
        filters << QStringLiteral("hue=h='%1*sin(PI*min(t/%2\\,1))'").arg(fixed(g * 24, 2), DIN);
        break;
    case ClipTransition::none:
    case ClipTransition::slideLeft:
    case ClipTransition::slideRight:
    case ClipTransition::slideUp:
    case ClipTransition::slideDown:
        // Slides need no frame filter; they move the overlay position in _ffmpegOverlayX and
        // _ffmpegOverlayY.
        break;
    }

    // Runs from 0 at OS to 1 at OS + DOUT and then stays at 1; the out effects use it only after
    // OS.
    const QString outTime = QStringLiteral("min((t-%1)/%2\\,1)").arg(OS, DOUT);
    switch (clip.transitionOut) {
    case ClipTransition::fade:
        // When both ends fade, the in case above already carries the out ramp.
        if (!bothFade)
            filters << perFrameAlpha(fadeOut, QStringLiteral("fadeout%1").arg(clipIndex));
        break;
    case ClipTransition::flash:
        filters << QStringLiteral("eq=brightness='if(lt(t\\,%1)\\,0\\,%2*sin(PI*%3))':eval=frame")
                       .arg(OS, fixed(g * 0.2, 4), outTime);
        break;
    case ClipTransition::colorPulse:
        filters << QStringLiteral("hue=h='if(lt(t\\,%1)\\,0\\,%2*sin(PI*%3))'").arg(OS, fixed(g * 20, 2), outTime);
        break;
    // Any other out transition adds no frame filter.
    default:
        break;
    }
    if (filters.isEmpty())
        return QString();
    // The leading comma lets the result be appended directly after colorbalance in the clip's
    // chain.
    return QLatin1Char(',') + filters.join(QLatin1Char(','));
}

namespace {

QString slideTerm(const VisualClip &clip, double amplitude)
{
    // The slide lasts the in duration, capped at half the visible length, but the cap is never
    // below 0.05 s. The overlay's t is timeline time, so the clip start is subtracted.
    double slide = std::min(clip.transitionInMs / 1000.0, std::max(0.05, clip.visibleDurationMs() / 2000.0));
    slide = std::max(slide, 0.001);
    const QString local = QStringLiteral("max(0\\,t-%1)").arg(fixed(clip.timelineStartMs / 1000.0, 4));
    const QString u = easeIn(local, fixed(slide, 4));
    // With amplitude 0.14 the clip starts 0.14 of the frame size away from its place and eases
    // back to 0.
    return QStringLiteral("%1*(1-%2)").arg(fixed(amplitude, 4), u);
}

double strength(const VisualClip &clip)
{
    return std::clamp(clip.effectStrength, 0.2, 2.0);
}

} // namespace

QString EditorExportGraph::_ffmpegOverlayX(const VisualClip &clip)
{
    // Strength 1 gives 0.14 and strength 2 gives 0.28. A slideLeft starts to the right (positive
    // x) and moves left; a slideRight starts to the left.
    const double a = std::clamp(strength(clip) * 0.14, 0.04, 0.28);
    if (clip.transitionIn == ClipTransition::slideLeft)
        return QStringLiteral("W*") + slideTerm(clip, a);
    if (clip.transitionIn == ClipTransition::slideRight)
        return QStringLiteral("-W*") + slideTerm(clip, a);
    return QStringLiteral("0");
}

QString EditorExportGraph::_ffmpegOverlayY(const VisualClip &clip)
{
    // The same with a smaller range: slideUp starts below its place, and slideDown starts above
    // it.
    const double a = std::clamp(strength(clip) * 0.12, 0.04, 0.24);
    if (clip.transitionIn == ClipTransition::slideUp)
        return QStringLiteral("H*") + slideTerm(clip, a);
    if (clip.transitionIn == ClipTransition::slideDown)
        return QStringLiteral("-H*") + slideTerm(clip, a);
    return QStringLiteral("0");
}

QString EditorExportGraph::_drawtextText(const QString &text)
{
    // Three readers in turn: the graph's quotes, the option parser, drawtext's own expansion
    // ('\' escapes and '%{...}' sequences). Line breaks stay real line breaks.
    return graphQuoted(optionValue(backslashEscape(text, QStringLiteral("%"))));
}

QString EditorExportGraph::_drawtextFontPath(const QString &path)
{
    QString slashed = path;
    // Backslashes become slashes, so a Windows path needs no backslash escaping; the drive colon
    // is still escaped by optionValue.
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return graphQuoted(optionValue(slashed));
}

QStringList EditorExportGraph::_exportArguments(const EditorProject &project, const Request &request)
{
    // A project without a ratio is sized as shorts916.
    const QSize frame = EditorProject::_frameSize(project.ratio.value_or(ProjectRatio::shorts916), request.preset);
    const int width = frame.width();
    const int height = frame.height();
    const QString W = QString::number(width);
    const QString H = QString::number(height);
    const double d = _exportSeconds(project);
    const QString D = fixed(d, 3);

    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("color=c=black:s=%1x%2:r=30:d=%3").arg(W, H, D)};
    for (const VisualClip &clip : project.visualClips) {
        const QString s = seconds3(clip.visibleDurationMs());
        // An image is looped for its visible length. A video is seeked to its trim start, then
        // read for its visible length.
        if (clip.type == VisualType::image)
            arguments << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-t") << s;
        else
            arguments << QStringLiteral("-ss") << seconds3(clip.trimStartMs) << QStringLiteral("-t") << s;
        arguments << QStringLiteral("-i") << clip.file;
    }
    const bool withMusic = !project.musicMuted && !project.musicClips.isEmpty();
    for (const MusicClip &music : project.musicClips)
        arguments << QStringLiteral("-i") << music.file;

    QStringList graph{QStringLiteral("[0:v]format=yuv420p[base0]")};
    QString current = QStringLiteral("base0");
    QStringList audioLabels;

    // Percentages become filter units: contrast 20 gives 1.2, and warmth 30 gives rs 0.3 and bs
    // −0.3.
    const QString b = fixed(std::clamp(project.brightness / 100.0, -1.0, 1.0), 3);
    const QString c = fixed(std::clamp(project.contrast / 100.0 + 1.0, 0.0, 2.0), 3);
    const QString s = fixed(std::clamp(project.saturation / 100.0 + 1.0, 0.0, 3.0), 3);
    const double r = std::clamp(project.warmth / 100.0, -1.0, 1.0);
    const QString o = fixed(std::clamp(project.opacity / 100.0, 0.0, 1.0), 3);

    const QList<int> order = _overlayOrder(project);
    for (int i = 0; i < order.size(); ++i) {
        const int k = order.at(i);
        const VisualClip &clip = project.visualClips.at(k);
        // The input number is one past the clip index, because input 0 is the canvas.
        const int n = k + 1;
        const QString start = seconds3(clip.timelineStartMs);
        const QString end = seconds3(clip.endMs());
        // Scales the clip to cover the frame and crops it to W × H, then applies the colour and
        // transition filters. setpts then moves the frames to the clip's timeline start.
        graph << QStringLiteral("[%1:v]scale=%2:%3:force_original_aspect_ratio=increase,crop=%2:%3,setsar=1,"
                                "eq=brightness=%4:contrast=%5:saturation=%6,colorbalance=rs=%7:bs=%8%9,"
                                "setpts=PTS-STARTPTS+%10/TB[vscale%11]")
                     .arg(QString::number(n), W, H, b, c, s, fixed(r, 3), fixed(-r, 3),
                          _ffmpegTransitionVideoFilter(clip, width, height, k))
                     .arg(start, QString::number(k));
        graph << QStringLiteral("[vscale%1]format=rgba,colorchannelmixer=aa=%2[vshift%1]").arg(QString::number(k), o);
        // The running overlay labels follow the position in order, while the per-clip labels use
        // the clip index k.
        const QString out = QStringLiteral("vout%1").arg(i);
        // enable limits the clip to its timeline window on top of the previous result.
        graph << QStringLiteral("[%1][vshift%2]overlay=x=%3:y=%4:enable='between(t,%5,%6)'[%7]")
                     .arg(current, QString::number(k), _ffmpegOverlayX(clip), _ffmpegOverlayY(clip), start, end, out);
        current = out;

        if (clip.type == VisualType::video && !project.visualTrackMuted.value(clip.track, false) &&
            request.clipsWithAudio.contains(k)) {
            // Stereo first: adelay's "m|m" delays two channels only, and the mix takes the layout of
            // its first input.
            const QString delay = QString::number(std::max<qint64>(0, PcNumberFormat::roundHalfAwayFromZero(clip.timelineStartMs)));
            const QString label = QStringLiteral("va%1").arg(k);
            graph << QStringLiteral("[%1:a]aformat=channel_layouts=stereo,atrim=0:%2,asetpts=PTS-STARTPTS,adelay=%3|%3[%4]")
                         .arg(QString::number(n), seconds3(clip.visibleDurationMs()), delay, label);
            audioLabels << label;
        }
    }

    // Without a font file, no texts are drawn at all.
    if (!request.fontPath.isEmpty()) {
        QList<int> texts;
        for (int i = 0; i < project.textClips.size(); ++i) {
            // Clips marked awaitingSync are left out of the export.
            if (!project.textClips.at(i).awaitingSync)
                texts.append(i);
        }
        // The stable sort puts lower tracks first, so later tracks draw over them; clips on the
        // same track keep their list order.
        std::stable_sort(texts.begin(), texts.end(), [&project](int a, int bIndex) {
            return project.textClips.at(a).track < project.textClips.at(bIndex).track;
        });
        const QString font = _drawtextFontPath(request.fontPath);
        for (int j = 0; j < texts.size(); ++j) {
            const TextClip &text = project.textClips.at(texts.at(j));
            // y is clamped to −0.88 .. 0.88 and mapped to 0 .. 1: y = 0 centres the text, and y =
            // −0.88 gives 0.06, near the top.
            const QString p = fixed((std::clamp(text.y, -0.88, 0.88) + 1.0) / 2.0, 4);
            // Sizes are given for a 1920-pixel height: 64 at a height of 1080 gives 36, clamped to
            // 12 .. 240.
            const qint64 size = std::clamp<qint64>(
                PcNumberFormat::roundHalfAwayFromZero(text.fontSize * height / 1920.0), 12, 240);
            // The box is drawn only when the background colour has non-zero alpha.
            const bool box = ((text.backgroundColor >> 24) & 0xffu) != 0;
            const QString out = QStringLiteral("textout%1").arg(j);
            graph << QStringLiteral("[%1]drawtext=fontfile='%2':text='%3':x=(w-text_w)/2:y=(h-text_h)*%4:fontsize=%5:"
                                    "fontcolor=%6:box=%7:boxcolor=%8:boxborderw=12:enable='between(t,%9,")
                             .arg(current, font, _drawtextText(text.text), p, QString::number(size),
                                  hexColor(text.color), box ? QStringLiteral("1") : QStringLiteral("0"),
                                  hexColor(text.backgroundColor), seconds3(text.startMs)) +
                         seconds3(text.endMs) + QStringLiteral(")'[") + out + QLatin1Char(']');
            current = out;
        }
    }

    // The music clips play back to back, then are cut and padded to exactly D seconds.
    if (withMusic) {
        const int visualCount = static_cast<int>(project.visualClips.size());
        QString concatInputs;
        for (int j = 0; j < project.musicClips.size(); ++j) {
            graph << QStringLiteral("[%1:a]aformat=channel_layouts=stereo,asetpts=PTS-STARTPTS[ma%2]")
                         .arg(visualCount + 1 + j)
                         .arg(j);
            concatInputs += QStringLiteral("[ma%1]").arg(j);
        }
        graph << concatInputs + QStringLiteral("concat=n=%1:v=0:a=1[musicall]").arg(project.musicClips.size());
        graph << QStringLiteral("[musicall]atrim=0:%1,apad=pad_dur=%1[musictrim]").arg(D);
        audioLabels << QStringLiteral("musictrim");
    }

    QString audioOut;
    // A single sound is mapped directly. Several are mixed without normalising levels and cut to
    // D.
    if (audioLabels.size() == 1) {
        audioOut = audioLabels.first();
    } else if (audioLabels.size() > 1) {
        QString mix;
        for (const QString &label : audioLabels)
            mix += QLatin1Char('[') + label + QLatin1Char(']');
        graph << mix + QStringLiteral("amix=inputs=%1:duration=longest:normalize=0,atrim=0:%2[aout]")
                           .arg(audioLabels.size())
                           .arg(D);
        audioOut = QStringLiteral("aout");
    }

    arguments << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';')) << QStringLiteral("-map")
              << QLatin1Char('[') + current + QLatin1Char(']');
    // With no sound at all, the output has no audio stream.
    if (audioOut.isEmpty())
        arguments << QStringLiteral("-an");
    else
        arguments << QStringLiteral("-map") << QLatin1Char('[') + audioOut + QLatin1Char(']') << QStringLiteral("-c:a")
                  << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("320k");
    // 4K uses the slower preset and a lower CRF; the final -t caps the output at D seconds.
    const bool uhd = request.preset == EditorExportPreset::uhd4k;
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << (uhd ? QStringLiteral("slow") : QStringLiteral("medium")) << QStringLiteral("-crf")
              << (uhd ? QStringLiteral("17") : QStringLiteral("18")) << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << QStringLiteral("-r") << QStringLiteral("30") << QStringLiteral("-movflags")
              << QStringLiteral("+faststart") << QStringLiteral("-t") << D << request.outputPath;
    return arguments;
}
