// Uploads one file through PcUploadApi and prints the seconds it took.
// Usage: pc_upload_api_bench <worker url> <file> <object key>
#include "pipeline/pc_upload_api.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <cstdio>
#include <exception>

namespace {

// Catches PcError and standard exceptions into *failure, so main tells success from failure by an
// empty string alone; nothing is rethrown, so QCoro::waitFor always comes back.
QCoro::Task<void> run(PcUploadApi &api, const QString &file, const QString &key, QString *failure)
{
    try {
        auto upload = api.uploadFile(file, key, {});
        co_await std::move(upload);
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
        std::fprintf(stderr, "usage: pc_upload_api_bench <worker url> <file> <object key>\n");
        return 2;
    }
    PcUploadApi api(args.at(1));
    QString failure;
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(run(api, args.at(2), args.at(3), &failure));
    // The time is read before the failure check, so a failed upload is timed too but never
    // printed; for example 2,500,000,000 ns prints "seconds 2.500".
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("seconds %.3f\n", seconds);
    return 0;
}
