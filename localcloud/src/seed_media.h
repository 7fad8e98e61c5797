#pragma once

// Demo media made by FFmpeg from its built-in test sources: phone-style originals and the
// derivatives a processing PC uploads (compressed MP4, HLS, preview, thumbnail, poster).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lc::seed {

// The run was asked to stop (SIGINT/SIGTERM) while a tool was running.
class Interrupted : public std::runtime_error
{
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// Set by the seed's signal thread; running tools are killed when it turns true.
void setStopFlag(const std::atomic<bool> *flag);
void throwIfStopped();

// "ffmpeg"/"ffprobe" beside this program, else the bare name looked up in PATH.
std::string toolPath(const std::string &name);

// Runs `program` with an argument list (never a shell), stdin from /dev/null, and answers its
// output. A non-zero exit, a run longer than `limit` or a stop request throws; the error names
// `what` and ends with the tail of the tool's output.
std::string runTool(const std::string &program, const std::vector<std::string> &args, std::chrono::seconds limit,
                    const std::string &what);

struct MediaProbe
{
    double durationSec = 0;
    int width = 0;
    int height = 0;
};
MediaProbe probeMedia(const std::filesystem::path &file);

// An original as a phone would store it: H.264 in `file`'s container, optional AAC tone, the
// capture time in the container's creation_time.
struct OriginalVideoSpec
{
    std::string source;      // lavfi video source name, e.g. "testsrc2"
    int width = 640;
    int height = 360;
    double seconds = 4;
    int toneHz = 0;          // 0: no audio track
    std::string creationTime; // ISO-8601 UTC
};
void makeOriginalVideo(const std::filesystem::path &file, const OriginalVideoSpec &spec);

// A still photo (JPEG) from a lavfi source.
void makePhoto(const std::filesystem::path &file, const std::string &source, int width, int height);

// The derivatives of a finished PC upload, made the way the desktop program makes them.
void compressVideo(const std::filesystem::path &original, const std::filesystem::path &out);
void makeJpgFrame(const std::filesystem::path &video, const std::filesystem::path &out, int width, double seekSec);
void makePreviewMp4(const std::filesystem::path &video, const std::filesystem::path &out, double seconds);
// Fills `folder` with index.m3u8, seg_NNN.ts and master.m3u8; answers the files to upload
// (segments sorted, then the two playlists).
std::vector<std::filesystem::path> makeHls(const std::filesystem::path &video, const std::filesystem::path &folder);
void makePhotoThumbnail(const std::filesystem::path &photo, const std::filesystem::path &out);

} // namespace lc::seed
