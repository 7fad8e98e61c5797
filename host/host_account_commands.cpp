/*
 * Runs the account commands for a machine without a screen. run picks login, accounts, switch or
 * logout by the command word and passes the chosen task to HostSession::runReportingErrors, whose
 * result becomes the exit code. Each command opens its own HostSession and works through its
 * client, vault and settings; login and switch also drive a PcLoginController over that session.
 * Results go to out, with a family id or "server-only" naming where an account works, and problems
 * go to err.
 */
#include "host_account_commands.h"
#include "host_session.h"

#include "accounts/pc_account_vault.h"
#include "accounts/pc_boot_decision.h"
#include "accounts/pc_login_controller.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_config.h"
#include "core/pc_error.h"
#include "core/pc_settings_store.h"

#include <QFile>

#include <memory>
#include <optional>

namespace {

const QString kServerOnly = QStringLiteral("server-only");

// A task, so that run's dispatcher returns the same type for an unknown command; it only yields
// the usage code.
QCoro::Task<int> usage()
{
    co_return HostAccountCommands::kExitUsage;
}

// A server-only result prints "server-only" in place of its family id.
QString resultText(const PcLoginResult &result)
{
    return result.serverOnly ? kServerOnly : result.familyId;
}

QCoro::Task<int> login(const HostCommandLine &line, const PcConfig &config, const QString &password, QTextStream &out,
                       QTextStream &err)
{
    const QString email = line.options.value(QStringLiteral("email"));
    if (email.trimmed().isEmpty()) {
        err << "login needs --email ADDRESS\n";
        co_return HostAccountCommands::kExitUsage;
    }
    // The flag is required even though the password arrives as a parameter, so a password is never
    // taken from the command line.
    if (!line.options.contains(QStringLiteral("password-stdin"))) {
        err << "login needs --password-stdin: the password is read from standard input, never from the "
               "command line\n";
        co_return HostAccountCommands::kExitUsage;
    }
    HostSession session(config);
    PcLoginController controller(*session.client, *session.vault, *session.settings);
    controller.setInviteCode(line.options.value(QStringLiteral("invite")));
    // Controller toasts go to err and are flushed at once, so messages keep their order against
    // the command's other output.
    QObject::connect(&controller, &PcLoginController::toast, [&err](const QString &message) {
        err << message << "\n";
        err.flush();
    });
    // Whatever sits in the persisted session now belongs to another login; a sign-in replaces it.
    const std::optional<PcLoginResult> result = co_await controller._signInEmail(email, password);
    // An empty optional means the sign-in never ran; failures that throw go up to
    // runReportingErrors instead.
    if (!result) {
        err << "error: sign-in did not run\n";
        co_return HostAccountCommands::kExitFailure;
    }
    out << resultText(*result) << "\n";
    co_return HostAccountCommands::kExitOk;
}

QCoro::Task<int> accounts(const PcConfig &config, QTextStream &out)
{
    HostSession session(config);
    const QList<PcSavedAccount> saved = co_await session.vault->loadAccounts();
    // The active id is trimmed, and an empty one stars no account, not even one whose userId is
    // empty.
    const QString active = (co_await session.vault->loadActiveUserId()).trimmed();
    if (saved.isEmpty()) {
        out << "no saved accounts\n";
        co_return HostAccountCommands::kExitOk;
    }
    // Never a token: only who the account is and where it works.
    for (const PcSavedAccount &account : saved) {
        const bool isActive = !active.isEmpty() && account.userId == active;
        out << (isActive ? "* " : "  ") << account.email << "\t" << account.userId << "\t"
            << (account.familyId.isEmpty() ? kServerOnly : account.familyId) << "\n";
    }
    co_return HostAccountCommands::kExitOk;
}

QCoro::Task<int> switchAccount(const HostCommandLine &line, const PcConfig &config, QTextStream &out, QTextStream &err)
{
    const QString userId = line.positional.value(0).trimmed();
    // Exactly one positional argument is accepted; none, a blank one, or more than one gives the
    // usage code.
    if (userId.isEmpty() || line.positional.size() > 1) {
        err << "switch needs one USER_ID (see: tavlo_pc_uploader accounts)\n";
        co_return HostAccountCommands::kExitUsage;
    }
    HostSession session(config);
    PcLoginController controller(*session.client, *session.vault, *session.settings);
    // The saved record is activated first, before the loads below that work on the current user.
    const PcSavedAccount record = co_await session.vault->activate(userId);

    const QString serverKey = (co_await controller._loadAssignedServerKeyForCurrentUser()).trimmed();
    // Only a non-blank server key is written; a blank one leaves the stored setting as it was.
    if (!serverKey.isEmpty())
        session.settings->setValue(PcBootDecision::kServerKeySetting, serverKey);
    const std::optional<QString> familyId = co_await controller._loadFamilyId(record.userId);
    // This fails only when there is neither a family nor a server key, so a server account may go
    // on without a family.
    if (!familyId && serverKey.isEmpty())
        throw PcError(QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 "
                                     "연결해 주세요. 서버 계정이면 서버탭에서 워커 계정을 다시 확인해 주세요."));
    const PcProfileDisplay display = co_await controller._loadProfileDisplayForCurrentUser();
    // Freshly loaded profile values win; empty ones fall back to what the saved record holds.
    const QString name = display.displayName.isEmpty() ? record.displayName : display.displayName;
    const QString avatar = display.avatarUrl.isEmpty() ? record.avatarUrl : display.avatarUrl;
    co_await session.vault->saveCurrentSession(familyId.value_or(QString()), name, avatar, false);

    PcLoginResult result;
    result.familyId = familyId.value_or(QString());
    // No family means server-only, which the check above allows only when a server key was found.
    result.serverOnly = !familyId.has_value();
    out << resultText(result) << "\n";
    co_return HostAccountCommands::kExitOk;
}

QCoro::Task<int> logout(const PcConfig &config, QTextStream &out, QTextStream &err)
{
    HostSession session(config);
    // The client is initialized before currentUser is read; with no signed-in user the command
    // fails with exit code 1.
    co_await session.client->initialize();
    const std::optional<BackendUser> user = session.client->auth().currentUser();
    if (!user) {
        err << "error: no account is signed in\n";
        co_return HostAccountCommands::kExitFailure;
    }
    // The user is copied before signOut, because its id and email are still needed after the
    // session ends.
    const BackendUser who = *user;
    // Signing out ends the session on the server, and with it the refresh token the saved
    // record holds; a record kept after that could only fail at the next switch.
    co_await session.client->auth().signOut();
    co_await session.vault->remove(who.id);
    out << "logged out: " << who.email << "\n";
    co_return HostAccountCommands::kExitOk;
}

} // namespace

bool HostAccountCommands::handles(const QString &command)
{
    return command == QLatin1String("login") || command == QLatin1String("accounts") ||
           command == QLatin1String("switch") || command == QLatin1String("logout");
}

QStringList HostAccountCommands::flagNames()
{
    return {QStringLiteral("password-stdin")};
}

QString HostAccountCommands::readPasswordFromStdin()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return QString();
    // Only the first line is used; any trailing \n and \r are stripped, so both LF and CRLF
    // endings go. An unopenable stdin or an empty line gives an empty password.
    QByteArray lineBytes = input.readLine();
    while (lineBytes.endsWith('\n') || lineBytes.endsWith('\r'))
        lineBytes.chop(1);
    return QString::fromUtf8(lineBytes);
}

QCoro::Task<int> HostAccountCommands::run(HostCommandLine line, PcConfig config, QString password, QTextStream &out,
                                          QTextStream &err)
{
    // The lambda returns the task without awaiting it; a word it does not know yields the usage
    // code 2. Its by-reference captures are run's parameters, kept in the coroutine frame until
    // runReportingErrors finishes.
    auto command = [&]() -> QCoro::Task<int> {
        if (line.command == QLatin1String("login"))
            return login(line, config, password, out, err);
        if (line.command == QLatin1String("accounts"))
            return accounts(config, out);
        if (line.command == QLatin1String("switch"))
            return switchAccount(line, config, out, err);
        if (line.command == QLatin1String("logout"))
            return logout(config, out, err);
        return usage();
    };
    co_return co_await HostSession::runReportingErrors(command, out, err);
}
