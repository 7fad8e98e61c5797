/*
 * Turns the argument list, skipping element 0, into one HostCommandLine: the first bare word is
 * the command, later bare words are positional, and each --name carries a value.
 */
#include "host_command_line.h"

HostCommandLine HostCommandLine::parse(const QStringList &arguments, const QStringList &flagNames)
{
    HostCommandLine line;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            QString name = arg.mid(2);
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            // Example: --output=a.mp4 stores output → "a.mp4"; an "=" at index 0, as in --=x, does
            // not split, so "=x" is taken as the name.
            if (eq > 0) {
                line.options.insert(name.left(eq), name.mid(eq + 1));
            } else if (flagNames.contains(name)) {
                line.options.insert(name, QStringLiteral("true"));
            } else if (i + 1 < arguments.size()) {
                line.options.insert(name, arguments.at(++i));
            } else {
                line.error = QStringLiteral("option --%1 needs a value").arg(name);
                return line;
            }
        } else if (line.command.isEmpty()) {
            line.command = arg;
        } else {
            line.positional.append(arg);
        }
    }
    return line;
}
