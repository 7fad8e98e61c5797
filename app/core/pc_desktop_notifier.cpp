/*
 * Routes notifications through one replaceable function held in a function-local static, and falls
 * back to a log line when none is set.
 */
#include "core/pc_desktop_notifier.h"

#include "core/pc_log.h"

namespace PcDesktopNotifier {
namespace {

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

} // namespace

void show(const QString &title, const QString &body)
{
    const Sink &sink = currentSink();
    if (sink) {
        sink(title, body);
        return;
    }
    PcLog::line(QStringLiteral("NOTIFY ") + title + QStringLiteral(" · ") + body);
}

Sink setSink(Sink sink)
{
    // Moving out leaves the stored sink empty before the new one is assigned; the old one goes
    // back to the caller so it can be restored.
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace PcDesktopNotifier
