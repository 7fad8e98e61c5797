#pragma once

#include <QString>

#include <functional>

// Desktop notifications: the system tray while a window exists, a log line when headless.
// One process-wide sink; the window installs its own and restores the previous one on exit.
namespace PcDesktopNotifier {

// Shows (title, body); throws PcError when the notification cannot be shown.
using Sink = std::function<void(const QString &title, const QString &body)>;

// Shows a notification through the current sink (the log line "NOTIFY title · body" by default).
// Failures propagate to the caller, which decides whether they matter.
void show(const QString &title, const QString &body);

// Replaces the sink and returns the previous one; an empty sink restores the log line.
Sink setSink(Sink sink);

} // namespace PcDesktopNotifier
