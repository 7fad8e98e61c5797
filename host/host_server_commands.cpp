/*
 * Runs the servers, register and worker commands through the processing-server dashboard's
 * ServerTabController, answering its dialogs from command-line options instead of windows. run
 * builds a session, signs in and checks access with openDashboard, then dispatches on the command
 * name. Each action validates its options before it loads anything and returns kUsage on bad
 * input. Actions that need a row find it with rowOfKey after loading the list, call the
 * controller, and turn the controller's last toast into output through reportAction. Exit codes
 * are 0 for success, 1 for failure and 2 for usage.
 */
#include "host_server_commands.h"

#include "host_session.h"

#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_value_reader.h"
#include "server/pc_local_device.h"
#include "server/server_job_text.h"
#include "server/server_pc_summary.h"
#include "server/server_tab_controller.h"
#include "server/server_text_forms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

// Short local names for the exit codes the header publishes.
constexpr int kOk = HostServerCommands::kExitOk;
constexpr int kFailure = HostServerCommands::kExitFailure;
constexpr int kUsage = HostServerCommands::kExitUsage;

QString oneLine(QString text)
{
    // Newlines become single spaces: "bad\nkey" becomes "bad key".
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

// The dashboard's controller for a command: questions are answered by the command, toasts kept.
struct ControllerRun
{
    // The lambda captures this, so a ControllerRun must stay where it was built; only the latest
    // toast is kept and its int argument is ignored.
    explicit ControllerRun(HostSession &session)
        : controller(*session.client, *session.settings)
    {
        QObject::connect(&controller, &ServerTabController::toast, &controller,
                         [this](const QString &text, int) { lastToast = text; });
    }

    ServerTabController controller;
    QString lastToast;
};

// Signs the saved account in and checks that it may open the dashboard; nothing (reason on
// `err`) otherwise.
QCoro::Task<bool> openDashboard(HostSession &session, QTextStream &err)
{
    auto restore = session.restoreSignIn(err);
    const std::optional<PcLoginResult> result = co_await std::move(restore);
    if (!result)
        co_return false;
    // A server-only account is let in without the permission RPC.
    if (result->serverOnly)
        co_return true;
    auto check = session.client->rpc(QStringLiteral("can_open_pc_server_tab"));
    const QJsonValue allowed = co_await std::move(check);
    // Anything but a JSON true, including null or a number, refuses access.
    if (allowed.isBool() && allowed.toBool())
        co_return true;
    err << "error: this account may not open the processing-server dashboard (a family owner or administrator, "
           "or a processing PC's worker account, may)\n";
    co_return false;
}

// Reads the list; false (reason on `err`) when that failed.
QCoro::Task<bool> loadList(ServerTabController &controller, QTextStream &err)
{
    auto refresh = controller._refreshServers();
    co_await std::move(refresh);
    // The refresh reports failure only through lastRefreshError, so an empty error after awaiting
    // means the list loaded.
    if (!controller.lastRefreshError().isEmpty()) {
        err << QStringLiteral("서버 목록 불러오기 실패: ") << oneLine(controller.lastRefreshError()) << "\n";
        co_return false;
    }
    co_return true;
}

QString stateKey(ServerPcRow::CardState state)
{
    return ServerPcRow::cardWord(state).toLower();
}

QJsonObject jsonRow(const ServerTabController &controller, const ServerPcRow &row, int position)
{
    // Every time-based value is judged against when the list arrived, not the current clock, so
    // all rows of one listing use the same instant.
    const QDateTime &now = controller.listArrivedAt();
    // Starts from the row's raw JSON; a raw key with the same name as a derived key is
    // overwritten.
    QJsonObject out = row.raw;
    out.insert(QStringLiteral("label"), ServerPcRow::cardLabel(position));
    out.insert(QStringLiteral("state"), stateKey(row.cardState(now)));
    out.insert(QStringLiteral("online"), row.isOnline(now));
    out.insert(QStringLiteral("working"), row.isWorking(now));
    out.insert(QStringLiteral("processing"), row.isProcessing());
    out.insert(QStringLiteral("failing"), row.isFailing());
    out.insert(QStringLiteral("this_pc"), controller.isThisPc(row));
    out.insert(QStringLiteral("heartbeat_age"), ServerTextForms::heartbeatAge(row.lastHeartbeatAt, now));
    return out;
}

QString textRow(const ServerTabController &controller, const ServerPcRow &row, int position)
{
    const QDateTime &now = controller.listArrivedAt();
    // Progress shows as completed/total, e.g. 3/10, only while the row is working; "-" otherwise.
    const QString progress = row.isWorking(now)
                                 ? QString::number(row.completedItems) + QLatin1Char('/') + QString::number(row.totalItems)
                                 : QStringLiteral("-");
    // Tab-separated in a fixed order; the last column marks this PC with "*".
    return QStringList{ServerPcRow::cardLabel(position),
                       ServerPcRow::cardWord(row.cardState(now)),
                       row.isAdmin() ? QStringLiteral("admin") : QStringLiteral("worker"),
                       row.cardName(),
                       row.emailOrNone(),
                       row.serverKey,
                       ServerTextForms::heartbeatAge(row.lastHeartbeatAt, now),
                       progress,
                       controller.isThisPc(row) ? QStringLiteral("*") : QStringLiteral("-")}
        .join(QLatin1Char('\t'));
}

QCoro::Task<int> listServers(const HostCommandLine &line, HostSession &session, QTextStream &out, QTextStream &err)
{
    ControllerRun run(session);
    auto load = loadList(run.controller, err);
    if (!co_await std::move(load))
        co_return kFailure;
    const QList<ServerPcRow> &rows = run.controller.rows();
    // --json prints an indented array and skips the summary line.
    if (line.options.contains(QStringLiteral("json"))) {
        QJsonArray array;
        // Positions start at 1, so the first row gets the label of position 1.
        for (int i = 0; i < rows.size(); ++i)
            array.append(jsonRow(run.controller, rows.at(i), i + 1));
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        co_return kOk;
    }
    out << run.controller.summary().line() << "\n";
    if (rows.isEmpty()) {
        out << QStringLiteral("등록된 서버 PC가 없어요.") << "\n";
        co_return kOk;
    }
    for (int i = 0; i < rows.size(); ++i)
        out << textRow(run.controller, rows.at(i), i + 1) << "\n";
    co_return kOk;
}

// The row of the key given as the second positional argument; nothing (reason on `err`) when
// there is none.
QCoro::Task<std::optional<ServerPcRow>> rowOfKey(ControllerRun &run, const QString &key, QTextStream &err)
{
    auto load = loadList(run.controller, err);
    if (!co_await std::move(load))
        co_return std::nullopt;
    std::optional<ServerPcRow> row = run.controller.rowByKey(key);
    // The reason is printed here; callers only test for nullopt.
    if (!row)
        err << "error: no processing PC has the server key " << key << "\n";
    co_return row;
}

QCoro::Task<int> listJobs(const HostCommandLine &line, HostSession &session, const QString &key, QTextStream &out,
                          QTextStream &err)
{
    // Mode defaults to all and is checked before the list is loaded.
    const QString mode = line.options.value(QStringLiteral("mode"), QStringLiteral("all"));
    if (mode != QLatin1String("all") && mode != QLatin1String("failed") && mode != QLatin1String("claimed")) {
        err << "--mode is one of all, failed, claimed\n";
        co_return kUsage;
    }
    ControllerRun run(session);
    auto find = rowOfKey(run, key, err);
    if (!co_await std::move(find))
        co_return kFailure;
    auto load = run.controller._loadJobList(key, mode);
    const std::optional<QList<QJsonObject>> jobs = co_await std::move(load);
    // A missing list means the controller failed, and its reason is in the last toast.
    if (!jobs) {
        err << oneLine(run.lastToast) << "\n";
        co_return kFailure;
    }
    if (jobs->isEmpty()) {
        // An empty list prints the mode's title followed by a fixed suffix.
        out << ServerTabController::jobListTitle(mode) << QStringLiteral("이 없습니다.") << "\n";
        co_return kOk;
    }
    for (const QJsonObject &job : *jobs) {
        // Columns: chip, title, the job's own fields, then the error on one line or "-".
        QStringList fields{ServerJobText::chip(job), ServerJobText::title(job)};
        fields << ServerJobText::fields(job);
        const QString error = oneLine(ServerJobText::error(job));
        fields << (error.isEmpty() ? QStringLiteral("-") : error);
        out << fields.join(QLatin1Char('\t')) << "\n";
    }
    co_return kOk;
}

// Prints the action's toast: on standard output when it worked, else on standard error.
int reportAction(bool done, const ControllerRun &run, QTextStream &out, QTextStream &err)
{
    // A success without a toast prints nothing but still returns kOk.
    if (done) {
        if (!run.lastToast.isEmpty())
            out << run.lastToast << "\n";
        return kOk;
    }
    // A failure without a toast gets a generic message.
    err << (run.lastToast.isEmpty() ? QStringLiteral("error: nothing was changed") : oneLine(run.lastToast)) << "\n";
    return kFailure;
}

// A name the name dialog accepts; the reason on `err` otherwise.
std::optional<QString> acceptedName(const QString &given, QTextStream &err)
{
    // Trimmed first, so "   " counts as empty and the length limit is checked without surrounding
    // spaces.
    const QString name = given.trimmed();
    if (name.isEmpty()) {
        err << QStringLiteral("PC 이름을 입력해 주세요.") << "\n";
        return std::nullopt;
    }
    if (name.size() > ServerTabController::kNameMaxLength) {
        err << "--name: at most " << ServerTabController::kNameMaxLength << " characters\n";
        return std::nullopt;
    }
    return name;
}

QCoro::Task<int> setServer(const HostCommandLine &line, HostSession &session, const QString &key, QTextStream &out,
                           QTextStream &err)
{
    const auto has = [&line](const char *name) { return line.options.contains(QLatin1String(name)); };
    // At least one change option is required; otherwise it is a usage error before any network
    // call.
    if (!has("name") && !has("role") && !has("email") && !has("enabled")) {
        err << "servers set needs at least one of --name, --role, --email, --enabled\n";
        co_return kUsage;
    }
    std::optional<QString> name;
    if (has("name")) {
        name = acceptedName(line.options.value(QStringLiteral("name")), err);
        if (!name)
            co_return kUsage;
    }
    const QString role = line.options.value(QStringLiteral("role"));
    // An absent --role reads as empty but is only checked when given.
    if (has("role") && role != QLatin1String("admin") && role != QLatin1String("worker")) {
        err << "--role is admin or worker\n";
        co_return kUsage;
    }
    // Lower-cased and trimmed; an empty --email passes the check below and is sent as empty.
    const QString email = line.options.value(QStringLiteral("email")).trimmed().toLower();
    // Only an '@' is required: "a@b" passes, "ab" does not.
    if (has("email") && !email.isEmpty() && !email.contains(QLatin1Char('@'))) {
        err << QStringLiteral("이메일 주소를 다시 확인해 주세요.") << "\n";
        co_return kUsage;
    }
    const QString enabled = line.options.value(QStringLiteral("enabled"));
    if (has("enabled") && enabled != QLatin1String("yes") && enabled != QLatin1String("no")) {
        err << "--enabled is yes or no\n";
        co_return kUsage;
    }

    // All options are checked before any change is sent; if a later step fails, the earlier steps
    // stay applied and the summary line is not printed.
    ControllerRun run(session);
    auto find = rowOfKey(run, key, err);
    if (!co_await std::move(find))
        co_return kFailure;
    QStringList changed;
    // Parameters by value: a reference would outlive the caller's temporary.
    const auto step = [&](QCoro::Task<bool> task, QString what) -> QCoro::Task<bool> {
        const bool done = co_await std::move(task);
        if (!done)
            err << oneLine(run.lastToast) << "\n";
        else
            changed << what;
        co_return done;
    };
    // Steps run in the order name, role, email, enabled, and the first failure stops the rest.
    if (name) {
        auto set = step(run.controller._setServerName(key, *name), QStringLiteral("name"));
        if (!co_await std::move(set))
            co_return kFailure;
    }
    if (has("role")) {
        auto set = step(run.controller._setServerRole(key, role), QStringLiteral("role"));
        if (!co_await std::move(set))
            co_return kFailure;
    }
    if (has("email")) {
        auto set = step(run.controller._setLoginEmail(key, email), QStringLiteral("email"));
        if (!co_await std::move(set))
            co_return kFailure;
    }
    if (has("enabled")) {
        auto set = step(run.controller._setParticipation(key, enabled == QLatin1String("yes")), QStringLiteral("enabled"));
        if (!co_await std::move(set))
            co_return kFailure;
    }
    // e.g. --name and --enabled give "updated KEY: name, enabled".
    out << "updated " << key << ": " << changed.join(QStringLiteral(", ")) << "\n";
    co_return kOk;
}

QCoro::Task<int> servers(const HostCommandLine &line, HostSession &session, QTextStream &out, QTextStream &err)
{
    // With no positional arguments the command lists the servers.
    if (line.positional.isEmpty()) {
        auto list = listServers(line, session, out, err);
        co_return co_await std::move(list);
    }
    const QString action = line.positional.at(0);
    // Every action takes exactly the action and a key, so "servers jobs" alone is a usage error.
    if (line.positional.size() != 2) {
        err << "usage: tavlo_pc_uploader servers [jobs|release|restart|set] KEY ...\n";
        co_return kUsage;
    }
    const QString key = line.positional.at(1).trimmed();
    if (action == QLatin1String("jobs")) {
        auto jobs = listJobs(line, session, key, out, err);
        co_return co_await std::move(jobs);
    }
    if (action == QLatin1String("set")) {
        auto set = setServer(line, session, key, out, err);
        co_return co_await std::move(set);
    }
    if (action != QLatin1String("release") && action != QLatin1String("restart")) {
        err << "unknown servers action: " << action << " (jobs, release, restart, set)\n";
        co_return kUsage;
    }
    ControllerRun run(session);
    auto find = rowOfKey(run, key, err);
    const std::optional<ServerPcRow> row = co_await std::move(find);
    if (!row)
        co_return kFailure;
    // release counts as done whenever a count came back, even zero.
    if (action == QLatin1String("release")) {
        auto release = run.controller._releaseHeldJobs(key);
        const std::optional<int> released = co_await std::move(release);
        co_return reportAction(released.has_value(), run, out, err);
    }
    // restart is given the whole row, not only the key.
    auto restart = run.controller._restartServer(*row);
    const bool done = co_await std::move(restart);
    co_return reportAction(done, run, out, err);
}

QCoro::Task<int> registerThisPc(const HostCommandLine &line, HostSession &session, QTextStream &out, QTextStream &err)
{
    // The role defaults to worker.
    const QString role = line.options.value(QStringLiteral("role"), QStringLiteral("worker"));
    if (role != QLatin1String("admin") && role != QLatin1String("worker")) {
        err << "--role is admin or worker\n";
        co_return kUsage;
    }
    std::optional<QString> givenName;
    if (line.options.contains(QStringLiteral("name"))) {
        givenName = acceptedName(line.options.value(QStringLiteral("name")), err);
        if (!givenName)
            co_return kUsage;
    }
    ControllerRun run(session);
    ServerTabController::Handlers handlers;
    // The name dialog's answer: the given name, else what it is prefilled with (the host name).
    handlers.askServerName = [givenName](const QString &initial, const QString &) -> std::optional<QString> {
        return givenName ? *givenName : initial.trimmed().left(ServerTabController::kNameMaxLength);
    };
    // The role question is always answered with the role already checked above.
    handlers.askServerRole = [role](const QString &) -> std::optional<QString> { return role; };
    run.controller.setHandlers(handlers);
    run.controller._detectLocalDevice();
    auto registering = run.controller._registerThisPc();
    const bool done = co_await std::move(registering);
    const int code = reportAction(done, run, out, err);
    // The key is printed only after success; reportAction has already printed the toast.
    if (done)
        out << "server key: " << run.controller.localKey() << "\n";
    co_return code;
}

QCoro::Task<int> worker(const HostCommandLine &line, HostSession &session, const QString &password, QTextStream &out,
                        QTextStream &err)
{
    // value(0) gives an empty string when there are no positional arguments, which falls through
    // to the usage text.
    const QString action = line.positional.value(0);
    if (action == QLatin1String("create")) {
        if (!line.positional.mid(1).isEmpty()) {
            err << "usage: tavlo_pc_uploader worker create --name NAME --email ADDRESS --password-stdin [--server-key KEY]\n";
            co_return kUsage;
        }
        // The password is only read when this flag is present, so requiring it keeps the password
        // on standard input.
        if (!line.options.contains(QStringLiteral("password-stdin"))) {
            err << "worker create needs --password-stdin: the password is read from standard input, never from the "
                   "command line\n";
            co_return kUsage;
        }
        WorkerAccessDraft draft;
        draft.serverName = line.options.value(QStringLiteral("name"));
        draft.email = line.options.value(QStringLiteral("email"));
        draft.password = password;
        draft.serverKey = line.options.value(QStringLiteral("server-key")).trimmed();
        // Without --server-key a new key is made here and printed at the end so it can be used
        // later.
        if (draft.serverKey.isEmpty())
            draft.serverKey = PcLocalDevice::_newServerKey();
        // Normalized before the problem check, so the check and the printed email use the cleaned
        // values.
        draft = draft.normalized();
        if (const QString problem = draft.problem(); !problem.isEmpty()) {
            err << problem << "\n";
            co_return kUsage;
        }
        ControllerRun run(session);
        // _createWorker reports failure by throwing PcError, unlike the other actions, which
        // return a result.
        try {
            auto create = run.controller._createWorker(draft);
            co_await std::move(create);
        } catch (const PcError &error) {
            err << QStringLiteral("워커 계정 발급 실패: ") << oneLine(error.message()) << "\n";
            co_return kFailure;
        }
        out << draft.email << QStringLiteral(" 워커 계정을 발급했어요.") << "\n"
            << "server key: " << draft.serverKey << "\n";
        co_return kOk;
    }
    // delete needs exactly one key after the action; anything else reaches the usage text.
    if (action == QLatin1String("delete") && line.positional.size() == 2) {
        const QString key = line.positional.at(1).trimmed();
        ControllerRun run(session);
        auto find = rowOfKey(run, key, err);
        const std::optional<ServerPcRow> row = co_await std::move(find);
        if (!row)
            co_return kFailure;
        // Without --yes the dashboard's question is printed and nothing is deleted; the row lookup
        // before it has already confirmed the key exists.
        if (!line.options.contains(QStringLiteral("yes"))) {
            out << ServerTabController::deleteQuestionText(row->cardName(), row->assignedEmail) << "\n"
                << "Run again with --yes to delete.\n";
            co_return kUsage;
        }
        ServerTabController::Handlers handlers;
        // Every question the controller asks gets the same fixed choice, so the deletion approved
        // with --yes goes ahead.
        handlers.ask = [](const QString &, const QString &, const QStringList &) { return QStringLiteral("삭제"); };
        run.controller.setHandlers(handlers);
        auto remove = run.controller._deleteWorkerServer(*row);
        const bool done = co_await std::move(remove);
        co_return reportAction(done, run, out, err);
    }
    err << "usage: tavlo_pc_uploader worker create --name NAME --email ADDRESS --password-stdin [--server-key KEY]\n"
           "       tavlo_pc_uploader worker delete KEY [--yes]\n";
    co_return kUsage;
}

} // namespace

bool HostServerCommands::handles(const QString &command)
{
    return command == QLatin1String("servers") || command == QLatin1String("register") ||
           command == QLatin1String("worker");
}

QStringList HostServerCommands::flagNames()
{
    return {QStringLiteral("json"), QStringLiteral("yes"), QStringLiteral("password-stdin")};
}

bool HostServerCommands::readsPassword(const HostCommandLine &line)
{
    // Only worker create with --password-stdin reads standard input; every other command line does
    // not.
    return line.command == QLatin1String("worker") && line.positional.value(0) == QLatin1String("create") &&
           line.options.contains(QStringLiteral("password-stdin"));
}

QCoro::Task<int> HostServerCommands::run(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                         QTextStream &err)
{
    // The lambda captures run's parameters by reference; they live in this coroutine's frame for
    // the whole await, and the session ends with the command.
    auto command = [&]() -> QCoro::Task<int> {
        HostSession session(config);
        auto open = openDashboard(session, err);
        // Sign-in and the dashboard access check run before any command; failing them gives
        // kFailure.
        if (!co_await std::move(open))
            co_return kFailure;
        if (line.command == QLatin1String("servers")) {
            auto run = servers(line, session, out, err);
            co_return co_await std::move(run);
        }
        if (line.command == QLatin1String("register")) {
            auto run = registerThisPc(line, session, out, err);
            co_return co_await std::move(run);
        }
        // Any command other than servers and register is handled as worker.
        auto run = worker(line, session, password, out, err);
        co_return co_await std::move(run);
    };
    auto running = HostSession::runReportingErrors(command, out, err);
    co_return co_await std::move(running);
}
