/*
 * Builds demo media by running FFmpeg and ffprobe as child processes. Original videos and photos
 * are synthesized from lavfi test sources. Compressed 720p copies, JPEG frames, short previews,
 * HLS renditions and photo thumbnails are then derived from them. Each generator assembles its
 * arguments from the shared option groups and hands them to runTool, which spawns the tool with
 * default signal handling, keeps the tail of its combined output, and turns a timeout, a stop
 * request or a failed exit into an exception. requireFile then confirms that a non-empty output
 * file exists. Until setStopFlag installs a flag, nothing can cancel a tool; it runs until it
 * exits or reaches the time limit.
 */
#include "seed_media.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

extern char **environ;

namespace fs = std::filesystem;

namespace lc::seed {

namespace {

// Stays null until setStopFlag is called; throwIfStopped and every 200 ms poll cycle in runTool
// read it.
const std::atomic<bool> *g_stop = nullptr;

// Each helper in this file gives one tool run at most this long before runTool kills it.
constexpr std::chrono::seconds kToolLimit{300};
// runTool keeps only this many trailing bytes of tool output for error text. While reading, it
// trims only once the buffer passes four times this size, so erasing stays rare.
constexpr std::size_t kOutputTail = 4000;

const std::vector<std::string> kQuiet = {"-hide_banner", "-nostdin", "-loglevel", "error"};
// Byte-identical outputs on every run (one encoder thread: threaded runs of video and audio
// together differ), so a seed that has to remake an item uploads the same objects again.
const std::vector<std::string> kRepeatable = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                                              "-map_metadata", "-1", "-threads", "1"};

// Formats with a fixed number of decimals for FFmpeg arguments; for example, fixed(3.456, 2)
// yields "3.46".
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Concatenates the argument groups in the order given, so option order on the FFmpeg command line
// follows the order of the parts.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string ffmpeg()
{
    // The function-local static resolves the path once, on the first call; later calls reuse it.
    static const std::string path = toolPath("ffmpeg");
    return path;
}

void requireFile(const fs::path &file, const std::string &what)
{
    std::error_code ec;
    // Throws when the file is missing, is not a regular file, is empty, or its size cannot be
    // read.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0 || ec)
        throw std::runtime_error(what + ": FFmpeg wrote no " + file.filename().string());
}

} // namespace

void setStopFlag(const std::atomic<bool> *flag)
{
    g_stop = flag;
}

void throwIfStopped()
{
    if (g_stop && g_stop->load())
        throw Interrupted();
}

std::string toolPath(const std::string &name)
{
    std::error_code ec;
    // Prefers a tool sitting beside the running executable, found through /proc/self/exe.
    // Otherwise it returns the bare name, so posix_spawnp searches PATH.
    const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
    if (!ec && ::access(beside.c_str(), X_OK) == 0)
        return beside.string();
    return name;
}

std::string runTool(const std::string &program, const std::vector<std::string> &args, std::chrono::seconds limit,
                    const std::string &what)
{
    // Checked before the pipe is made, so a stopped seed spawns nothing.
    throwIfStopped();
    int fds[2];
    // O_CLOEXEC keeps these ends out of other children; dup2 in the child gives the write end to
    // stdout and stderr without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(what + ": pipe: " + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin comes from /dev/null so the tool never waits on the terminal. Stdout and stderr share
    // one pipe, so the kept output interleaves both.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // database sockets stay in this process

    // This process blocks SIGINT/SIGTERM for its signal thread and ignores SIGPIPE; the tool must not inherit that.
    posix_spawnattr_t attributes;
    // An empty mask unblocks every signal in the child, and setsigdefault restores default
    // handling for the three listed signals.
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv points into argvStrings, so these strings must outlive the spawn call.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        throw std::runtime_error(what + ": cannot run " + program + ": " + std::strerror(spawnError) +
                                 " (is FFmpeg installed?)");
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    bool killed = false;
    bool timedOut = false;
    for (;;) {
        // The 200 ms poll timeout lets a stop request or the deadline be noticed even while the
        // tool prints nothing. After the kill, the loop keeps reading until end of file.
        if (!killed && ((g_stop && g_stop->load()) || std::chrono::steady_clock::now() > deadline)) {
            // When the stop flag is set, it takes precedence: the run counts as interrupted, not
            // timed out.
            timedOut = !(g_stop && g_stop->load());
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            // For example, once the buffer exceeds 16000 bytes, it is cut back to its last 4000.
            if (output.size() > 4 * kOutputTail)
                output.erase(0, output.size() - kOutputTail);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, retrying on EINTR, so no zombie remains even when an exception follows.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A kill caused by the stop flag is reported as Interrupted, after the child has been reaped.
    if (killed && !timedOut)
        throw Interrupted();
    if (output.size() > kOutputTail)
        output.erase(0, output.size() - kOutputTail);
    if (timedOut)
        throw std::runtime_error(what + ": " + program + " took longer than " + std::to_string(limit.count()) + " s");
    // A nonzero exit or a death by signal becomes an error carrying the trimmed output tail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string code = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                   : "signal " + std::to_string(WTERMSIG(status));
        throw std::runtime_error(what + " failed (" + code + "): " + output);
    }
    return output;
}

MediaProbe probeMedia(const fs::path &file)
{
    // Asks only for the first video stream's size and the container duration, as JSON.
    const std::string out = runTool(toolPath("ffprobe"),
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "format=duration:stream=width,height", "-of", "json", file.string()},
                                    kToolLimit, "probing " + file.filename().string());
    MediaProbe probe;
    // Parsing runs with exceptions disabled, so bad output gives a discarded value, not a throw.
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded())
        throw std::runtime_error("ffprobe answered no JSON for " + file.string());
    // ffprobe reports duration as a JSON string, hence get<std::string> and stod. Fields that are
    // absent leave MediaProbe's defaults, and a missing width or height reads as 0.
    if (const auto format = parsed.find("format"); format != parsed.end() && format->contains("duration"))
        probe.durationSec = std::stod(format->at("duration").get<std::string>());
    if (const auto streams = parsed.find("streams"); streams != parsed.end() && !streams->empty()) {
        probe.width = streams->at(0).value("width", 0);
        probe.height = streams->at(0).value("height", 0);
    }
    return probe;
}

void makeOriginalVideo(const fs::path &file, const OriginalVideoSpec &spec)
{
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const std::string seconds = fixed(spec.seconds, 2);
    // For example, a 1920x1080, 3.5 s spec gives the source
    // "…=size=1920x1080:rate=30:duration=3.50".
    std::vector<std::string> args = joined({kQuiet, {"-y", "-f", "lavfi", "-i",
                                                     spec.source + "=size=" + size + ":rate=30:duration=" + seconds}});
    if (spec.toneHz > 0) {
        // A positive toneHz adds a second lavfi input, a 48 kHz sine of the same length; -shortest
        // then ends the output with the shorter stream.
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(spec.toneHz) + ":sample_rate=48000:duration=" + seconds});
    }
    args = joined({args, kRepeatable, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"}});
    if (spec.toneHz > 0)
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
    // -map_metadata -1 drops only metadata copied from the inputs, so this explicit creation_time
    // still reaches the file.
    if (!spec.creationTime.empty())
        args.insert(args.end(), {"-metadata", "creation_time=" + spec.creationTime});
    args.push_back(file.string());
    runTool(ffmpeg(), args, kToolLimit, "making " + file.filename().string());
    requireFile(file, "making " + file.filename().string());
}

void makePhoto(const fs::path &file, const std::string &source, int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Renders a 2-second clip at 1 fps, seeks 1 s into the output, and keeps one frame at JPEG
    // quality 3.
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-f", "lavfi", "-i", source + "=size=" + size + ":rate=1:duration=2", "-ss", "1"},
                    kRepeatable, {"-frames:v", "1", "-q:v", "3", file.string()}}),
            kToolLimit, "making " + file.filename().string());
    requireFile(file, "making " + file.filename().string());
}

// The desktop program's 720p preset with its default look (workspace sliders at their defaults).
void compressVideo(const fs::path &original, const fs::path &out)
{
    // scale=-2:720 keeps the aspect ratio with an even width, so 1920x1080 becomes 1280x720. With
    // -g 30 at -r 30, a keyframe falls every second. aresample with async keeps audio aligned to
    // the start, and faststart moves the index to the front of the file.
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-i", original.string(), "-vf",
                             "scale=-2:720,eq=brightness=0.012:saturation=1.130:contrast=1.000", "-c:v", "libx264",
                             "-preset", "veryfast", "-b:v", "1200000", "-maxrate", "1416000", "-bufsize", "2400000",
                             "-g", "30", "-r", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96000", "-ac", "2",
                             "-ar", "48000", "-af", "aresample=async=1:first_pts=0", "-movflags", "+faststart"},
                    kRepeatable, {out.string()}}),
            kToolLimit, "compressing " + original.filename().string());
    requireFile(out, "compressing " + original.filename().string());
}

void makeJpgFrame(const fs::path &video, const fs::path &out, int width, double seekSec)
{
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-ss", fixed(seekSec, 2), "-i", video.string(), "-frames:v", "1", "-vf",
                             "scale=" + std::to_string(width) + ":-2", "-q:v", "4"},
                    kRepeatable, {out.string()}}),
            kToolLimit, "making " + out.filename().string());
    requireFile(out, "making " + out.filename().string());
}

void makePreviewMp4(const fs::path &video, const fs::path &out, double seconds)
{
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-i", video.string(), "-t", fixed(seconds, 2), "-vf", "scale=-2:720", "-c:v",
                             "libx264", "-preset", "veryfast", "-crf", "28", "-an", "-movflags", "+faststart"},
                    kRepeatable, {out.string()}}),
            kToolLimit, "making " + out.filename().string());
    requireFile(out, "making " + out.filename().string());
}

std::vector<fs::path> makeHls(const fs::path &video, const fs::path &folder)
{
    fs::create_directories(folder);
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-hwaccel", "none", "-i", video.string(), "-map", "0:v:0", "-map", "0:a?", "-c:v",
                             "copy", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-ar", "48000", "-af",
                             "aresample=async=1:first_pts=0", "-avoid_negative_ts", "make_zero"},
                    kRepeatable, {"-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod",
                                "-hls_flags", "independent_segments+temp_file", "-hls_segment_filename",
                                (folder / "seg_%03d.ts").string(), (folder / "index.m3u8").string()}}),
            kToolLimit, "making the HLS rendition");
    requireFile(folder / "index.m3u8", "making the HLS rendition");
    {
        // A hand-written master playlist with a single variant pointing at index.m3u8. Its
        // bandwidth and codec strings are fixed text, not measured from the output.
        std::ofstream master(folder / "master.m3u8", std::ios::binary | std::ios::trunc);
        master << "#EXTM3U\n#EXT-X-VERSION:3\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=2800000,CODECS=\"avc1.42e01e,mp4a.40.2\"\nindex.m3u8\n";
        master.flush();
        if (!master)
            throw std::runtime_error("cannot write " + (folder / "master.m3u8").string());
    }
    std::vector<fs::path> files;
    // Collects every .ts file in the folder. Sorting puts the zero-padded names in segment order
    // (seg_000.ts, seg_001.ts, …).
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".ts")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw std::runtime_error("making the HLS rendition: FFmpeg wrote no segments");
    // The returned list holds the segments first, then index.m3u8, then master.m3u8.
    files.push_back(folder / "index.m3u8");
    files.push_back(folder / "master.m3u8");
    return files;
}

void makePhotoThumbnail(const fs::path &photo, const fs::path &out)
{
    // Scales the photo to 720 pixels wide with an even height, keeping one frame at JPEG quality
    // 4.
    runTool(ffmpeg(),
            joined({kQuiet, {"-y", "-i", photo.string(), "-frames:v", "1", "-vf", "scale=720:-2", "-q:v", "4"},
                    kRepeatable, {out.string()}}),
            kToolLimit, "making " + out.filename().string());
    requireFile(out, "making " + out.filename().string());
}

} // namespace lc::seed
