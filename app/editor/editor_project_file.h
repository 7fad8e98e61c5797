#pragma once

#include "editor/editor_project.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

// The editor project as a JSON file for scripts (the editor itself never saves): "version": 1,
// snake_case keys, enum values by name, colours "#AARRGGBB", times in ms, paths relative to the
// file. Missing fields take a placed clip's defaults, missing lengths are probed, missing ids
// made. Anything no edit can produce is refused with the field's path in the message.
class EditorProjectFile
{
public:
    static constexpr int kVersion = 1;

    // Reads and checks the file, probing the lengths it leaves out. Throws PcError.
    static QCoro::Task<EditorProject> read(QString path, EditorProject::MicrosecondClock clock = {});
    static QByteArray write(const EditorProject &project, const QString &baseDir);

    // What _parse leaves for probing: clips whose source length the file does not give.
    struct Parsed
    {
        EditorProject project;
        QList<int> libraryToProbe;
        QList<int> visualToProbe;
        QList<int> musicToProbe;
    };
    // Reads everything but the lengths to probe; throws PcError naming the field.
    static Parsed _parse(const QByteArray &json, const QString &baseDir, EditorProject::MicrosecondClock clock = {});
    // Fills the defaults that depend on the probed lengths and checks the trims against them.
    static void _finish(Parsed &parsed, const QList<double> &libraryMs, const QList<double> &visualMs,
                        const QList<qint64> &musicMs);
};
