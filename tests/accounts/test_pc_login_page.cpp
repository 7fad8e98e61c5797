/*
 * Drives the PC sign-in page through its named child widgets against a locally started cloud,
 * checking its texts, input checks, navigation, saved accounts and Google loopback flow. Each test
 * builds a Pc bundle through newPc: a memory secure store, a backend client initialized from it,
 * an account vault over the same store, a settings file of its own, and the shown page. Outcomes
 * are observed through the process-wide toast history, which init clears before every test, a
 * QSignalSpy on the navigator's routeReplaced signal, and the client's session and vault contents.
 * Google tests replace the page's browser opener with a lambda and override the loopback port and
 * timeout, so the browser side runs inside the test's event loop.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/pc_google_loopback_listener.h"
#include "accounts/pc_login_controller.h"
#include "accounts/pc_login_page.h"
#include "accounts/tavlo_navigator.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QApplication>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace BackendTestSupport;
using namespace LocalCloudTestData;

namespace {

// Expected toast for an account with no family and no server key; signInFailures matches it with
// endsWith, so any prefix placed before it still passes.
const QString kNoFamily =
    QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 주세요. "
                   "서버 계정은 서버탭에서 워커 계정을 발급해 주세요.");
// Upper bound in milliseconds for QTRY waits that include round trips to the local cloud; the
// macros poll until the condition holds or this expires.
constexpr int kFlowTimeoutMs = 30000;

// Exact match against any toast shown since the last clearHistory, so a toast from earlier in the
// same test also counts.
bool toastShown(const QString &text)
{
    return TavloToast::history().contains(text);
}

// Suffix match for toasts whose beginning varies; returns false when the history is empty.
bool toastEndingWith(const QString &text)
{
    for (const QString &shown : TavloToast::history())
        if (shown.endsWith(text))
            return true;
    return false;
}

// What the stand-in browser did on one Google sign-in.
struct BrowserRun
{
    // URL the page handed to the browser opener; googleSignIn inspects its query items.
    QUrl authorizeUrl;
    // Redirect target as returned by the account picker, recorded before its port is rewritten.
    QUrl callbackUrl;
    // HTTP status of the loopback listener's reply; stays 0 if an exception ends the run before
    // the reply.
    int callbackStatus = 0;
    QString callbackPage;
    // what() of any std::exception thrown while picking or fetching; empty means both steps
    // completed.
    QString error;
    // Set at the end whether or not an error occurred, so a test can wait on it before reading the
    // other fields.
    bool done = false;
};

// The browser's part of a Google sign-in against the local cloud's stand-in account chooser:
// open the authorize URL, choose `email`, follow the redirect to the loopback listener (on the
// test's port rather than the product's fixed one).
QCoro::Task<void> chooseGoogleAccount(QUrl authorizeUrl, QString backendUrl, QString email, quint16 listenerPort,
                                      std::shared_ptr<BrowserRun> run)
{
    run->authorizeUrl = authorizeUrl;
    try {
        // Awaiting the picking task yields the callback URL that the account chooser redirects to.
        auto picking = LocalCloudTestData::pickStandInGoogleAccount(authorizeUrl, backendUrl, email);
        QUrl callback = co_await std::move(picking);
        run->callbackUrl = callback;
        // Only the port changes: the page's listener is bound to the port chosen by
        // setGoogleLoopback, while the redirect keeps the one googleSignIn checks in redirect_to.
        callback.setPort(listenerPort);
        QNetworkAccessManager network;
        // Manual redirects keep the recorded status and body those of the listener's own reply
        // rather than of any page it points to.
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Declared after network, so the reply is deleted before the manager that created it.
        std::unique_ptr<QNetworkReply> answered(network.get(QNetworkRequest(callback)));
        // Suspends the coroutine until the reply finishes while the event loop keeps serving the
        // page and its listener.
        co_await qCoro(answered.get()).waitForFinished();
        run->callbackStatus = answered->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        run->callbackPage = QString::fromUtf8(answered->readAll());
    } catch (const std::exception &error) {
        run->error = QString::fromUtf8(error.what());
    }
    run->done = true;
}

} // namespace

// The sign-in page driven through its widgets against the local cloud.
class TestPcLoginPage : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Backend started once in initTestCase and used by every test except
    // signUpNeedingConfirmation, which runs its own.
    LocalCloudFixture m_cloud;
    // Gives each Pc its own settings file, pc-1.ini, pc-2.ini and so on, so settings never carry
    // over between PCs.
    int m_pcCount = 0;

    // One PC showing the sign-in page.
    struct Pc
    {
        // Shared with the client and vault; newPc accepts an existing store so a session saved by
        // an earlier client is restored.
        std::shared_ptr<PcMemorySecureStore> store;
        std::unique_ptr<BackendClient> client;
        std::unique_ptr<PcAccountVault> vault;
        std::unique_ptr<PcSettingsStore> settings;
        // Members are destroyed in reverse order, so the page goes before the settings, vault and
        // client it was built on.
        std::unique_ptr<PcLoginPage> page;

        // Looks a child up by objectName; yields null when no child of type T has that name.
        template <typename T> T *widget(const char *name) const
        {
            return page->findChild<T *>(QString::fromLatin1(name));
        }
        QLineEdit *field(const char *name) const { return widget<QLineEdit>(name); }
        QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
        // Clears first so the field ends up holding exactly text; an empty text leaves it empty
        // with no key events sent.
        void type(const char *name, const QString &text) const
        {
            QLineEdit *input = field(name);
            input->clear();
            // Key events carry Latin-1 only; Hangul goes in as an input method would put it.
            bool latin = true;
            for (const QChar c : text)
                latin = latin && c.unicode() < 0x80;
            if (latin)
                QTest::keyClicks(input, text);
            else
                input->insert(text);
        }
        // A real mouse click, so the button emits clicked as for a user; a disabled button ignores
        // it.
        void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    };

    // The backend client may come in already signed in (its session restored at start).
    std::unique_ptr<Pc> newPc(bool addAccountMode = false, std::shared_ptr<PcMemorySecureStore> store = nullptr,
                              const LocalCloudFixture *cloud = nullptr)
    {
        auto pc = std::make_unique<Pc>();
        pc->store = store ? store : std::make_shared<PcMemorySecureStore>();
        pc->client = makeClient(cloud ? *cloud : m_cloud, pc->store);
        // Awaited before the vault and page exist, so a session restored from the store is already
        // current when the page is built; sessionAtOpen depends on this.
        await(pc->client->auth().initialize());
        pc->vault = std::make_unique<PcAccountVault>(*pc->client, pc->store);
        pc->settings =
            std::make_unique<PcSettingsStore>(m_env.path(QStringLiteral("pc-%1.ini").arg(++m_pcCount)));
        pc->page = std::make_unique<PcLoginPage>(*pc->client, *pc->vault, *pc->settings, addAccountMode);
        // Fixed size so screenshots and the loginCard width check compare across runs.
        pc->page->resize(760, 980);
        // Shown because isVisible checks and focus moves only work on a visible window.
        pc->page->show();
        return pc;
    }

    // A failing QVERIFY here returns only from this helper, so the calling test continues.
    static void screenshot(QWidget *widget, const QString &name)
    {
        QVERIFY(widget->grab().save(GuiTestSupport::screenshotDir() + name + QStringLiteral(".png")));
    }

    // Second argument of the latest routeReplaced emission, the first being the route path;
    // callers first wait for at least one emission, since last() needs a non-empty spy.
    static PcLoginResult resultOf(const QSignalSpy &routes)
    {
        return routes.last().at(1).value<PcLoginResult>();
    }

private slots:
    // Theme applied before any page exists so widgets and screenshots use its style; a failed
    // cloud start aborts the run with the fixture's error text.
    void initTestCase()
    {
        TavloTheme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
    }

    // The history is process-wide; clearing it per test keeps earlier toasts from matching, which
    // matters where inputChecks compares the whole list.
    void init() { TavloToast::clearHistory(); }

    // Every text and control of the page, both modes, and the pictures for review.
    void showsBothModes()
    {
        auto pc = newPc();
        // Activation is awaited so the Return key moves focus between fields below.
        pc->page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pc->page.get()));
        QCOMPARE(pc->widget<QLabel>("loginTitle")->text(), QStringLiteral("Ta:vlo PC Uploader"));
        QCOMPARE(pc->widget<QLabel>("loginSubtitle")->text(),
                 QStringLiteral("모바일 앱 계정으로 로그인하면 같은 가족 공간에 업로드돼요."));
        QCOMPARE(pc->widget<QLabel>("noticeLabel")->text(),
                 QStringLiteral("회원가입과 가족 생성은 모바일 앱에서 먼저 진행해 주세요. 이후 같은 계정으로 PC에 "
                                "로그인하면 동일한 가족 공간이 연결됩니다."));
        QCOMPARE(pc->field("inviteCodeField")->placeholderText(), QStringLiteral("초대코드가 있으면 입력"));
        QCOMPARE(pc->field("nameField")->placeholderText(), QStringLiteral("이름"));
        QCOMPARE(pc->field("emailField")->placeholderText(), QStringLiteral("이메일"));
        QCOMPARE(pc->field("passwordField")->placeholderText(), QStringLiteral("비밀번호"));
        QCOMPARE(pc->field("passwordField")->echoMode(), QLineEdit::Password);
        // Password characters are drawn as U+2022 by the applied style.
        QCOMPARE(pc->field("passwordField")->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                                pc->field("passwordField")),
                 0x2022);
        QCOMPARE(pc->button("googleButton")->text(), QStringLiteral("Google로 계속하기"));
        QCOMPARE(pc->button("resetPasswordButton")->text(), QStringLiteral("비밀번호 찾기"));
        // Card width stays capped while the window is 760 wide.
        QVERIFY(pc->widget<QWidget>("loginCard")->width() <= 520);
        QVERIFY(!pc->widget<TavloSpinner>("busySpinner")->isVisible());

        // Sign-in mode.
        QVERIFY(!pc->field("nameField")->isVisible());
        QCOMPARE(pc->button("primaryButton")->text(), QStringLiteral("로그인"));
        QCOMPARE(pc->button("modeSwitchButton")->text(), QStringLiteral("처음이신가요? 회원가입"));
        // Invite codes are typed as capitals; the action key moves on to the next input.
        pc->field("inviteCodeField")->setFocus();
        QTest::keyClicks(pc->field("inviteCodeField"), QStringLiteral("ab12cd"));
        QCOMPARE(pc->field("inviteCodeField")->text(), QStringLiteral("AB12CD"));
        QTest::keyClick(pc->field("inviteCodeField"), Qt::Key_Return);
        // QTRY because the focus move may happen after the key event returns.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pc->field("emailField")));
        pc->type("emailField", QStringLiteral("mom@example.com"));
        pc->type("passwordField", QStringLiteral("secret"));
        screenshot(pc->page.get(), QStringLiteral("login_sign_in"));
        QVERIFY(pc->widget<QLabel>("loginLogo")
                    ->pixmap()
                    .save(GuiTestSupport::screenshotDir() + QStringLiteral("login_logo.png")));

        // Sign-up mode and back.
        pc->click("modeSwitchButton");
        QVERIFY(pc->page->signUpMode());
        QVERIFY(pc->field("nameField")->isVisible());
        QCOMPARE(pc->button("primaryButton")->text(), QStringLiteral("회원가입 후 연결"));
        QCOMPARE(pc->button("modeSwitchButton")->text(), QStringLiteral("이미 계정이 있어요"));
        pc->type("nameField", QStringLiteral("별·달 엄마"));
        screenshot(pc->page.get(), QStringLiteral("login_sign_up"));
        pc->click("modeSwitchButton");
        QVERIFY(!pc->page->signUpMode());
        QVERIFY(!pc->field("nameField")->isVisible());
        // Switching modes there and back keeps the typed e-mail.
        QCOMPARE(pc->field("emailField")->text(), QStringLiteral("mom@example.com"));

        // Busy: a Google sign-in waiting for the browser disables everything and spins.
        pc->page->setGoogleLoopback(0, std::chrono::milliseconds(60000));
        // Reports success without visiting the URL, so the flow stays waiting on the listener.
        pc->page->setBrowserOpener([](const QUrl &) { return true; });
        pc->click("googleButton");
        QTRY_VERIFY(pc->page->busy());
        QVERIFY(pc->widget<TavloSpinner>("busySpinner")->isTurning());
        for (const char *name : {"inviteCodeField", "emailField", "passwordField"})
            QVERIFY2(!pc->field(name)->isEnabled(), name);
        for (const char *name : {"googleButton", "primaryButton", "modeSwitchButton", "resetPasswordButton"})
            QVERIFY2(!pc->button(name)->isEnabled(), name);
        QVERIFY(toastShown(QStringLiteral("브라우저에서 구글 로그인을 완료해 주세요.")));
        screenshot(pc->page.get(), QStringLiteral("login_busy_google"));
    }

    // The checks before anything is sent, each with its toast; the page stays idle and on screen.
    void inputChecks_data()
    {
        // Each row names the button to press (sign-in, sign-up or reset), the texts to type and
        // the single toast expected.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("toast");
        const QString missing = QStringLiteral("이메일과 비밀번호를 입력해 주세요.");
        // A whitespace-only e-mail counts as missing; name stays empty in sign-in rows because
        // that field is hidden.
        QTest::newRow("sign-in, no e-mail") << "signin"
                                            << ""
                                            << "   "
                                            << "secret1" << missing;
        QTest::newRow("sign-in, no password") << "signin"
                                              << ""
                                              << "mom@example.com"
                                              << "   " << missing;
        QTest::newRow("sign-up, no name") << "signup"
                                          << " "
                                          << "mom@example.com"
                                          << "secret1"
                                          << "이름을 입력해 주세요.";
        QTest::newRow("sign-up, no password") << "signup"
                                              << "엄마"
                                              << "mom@example.com"
                                              << "" << missing;
        // With the next row, shows the format check needs both an @ and a dot.
        QTest::newRow("sign-up, no at") << "signup"
                                        << "엄마"
                                        << "mom.example.com"
                                        << "secret1"
                                        << "이메일 형식을 확인해 주세요.";
        QTest::newRow("sign-up, no dot") << "signup"
                                         << "엄마"
                                         << "mom@example"
                                         << "secret1"
                                         << "이메일 형식을 확인해 주세요.";
        // Five characters triggers the length toast.
        QTest::newRow("sign-up, short password") << "signup"
                                                 << "엄마"
                                                 << "mom@example.com"
                                                 << "12345"
                                                 << "비밀번호는 6자리 이상 입력해 주세요.";
        QTest::newRow("reset, no e-mail") << "reset"
                                          << ""
                                          << "  "
                                          << ""
                                          << "비밀번호를 재설정할 이메일을 입력해 주세요.";
    }

    void inputChecks()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, toast);
        auto pc = newPc();
        // Created before the click so any navigation would be recorded.
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        if (action == QLatin1String("signup")) {
            pc->click("modeSwitchButton");
            // Name typed only in sign-up mode, the one mode where its field is shown.
            pc->type("nameField", name);
        }
        pc->type("emailField", email);
        pc->type("passwordField", password);
        pc->click(action == QLatin1String("reset") ? "resetPasswordButton" : "primaryButton");
        // Comparing the whole list proves exactly one toast appeared.
        QTRY_COMPARE(TavloToast::history(), QStringList{toast});
        QVERIFY(!pc->page->busy());
        QVERIFY(pc->button("primaryButton")->isEnabled());
        // The e-mail stays as typed, surrounding whitespace included.
        QCOMPARE(pc->field("emailField")->text(), email);
        QVERIFY(routes.isEmpty());
        QVERIFY(!pc->client->auth().currentSession().has_value());
    }

    // A family member signs in: the shell opens for the family and the account is saved.
    void signInOpensTheShell()
    {
        QString email;
        QString userId;
        auto owner = newUser(m_cloud, QStringLiteral("page-owner"), &email, &userId);
        const QString familyId = newFamily(*owner, QStringLiteral("우리 가족"));

        // The page the program builds takes the process-wide services.
        auto pc = newPc();
        // The page from newPc is dropped and rebuilt with the one-argument constructor, which
        // takes client, vault and settings from PcAppServices::current().
        pc->page.reset();
        PcAppServices &services = PcAppServices::current();
        services.backend = pc->client.get();
        services.vault = pc->vault.get();
        services.settings = pc->settings.get();
        pc->page = std::make_unique<PcLoginPage>(false);
        // Declared after pc, so it runs first on return, even after a failed check, and later
        // tests never see pointers to this Pc's objects.
        const auto forgetServices = qScopeGuard([&services] { services = PcAppServices(); });
        pc->page->resize(760, 980);
        pc->page->show();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        // Padded and uppercased, yet the route below still follows, so spaces and case don't block
        // the sign-in.
        pc->type("emailField", QStringLiteral("  ") + email.toUpper() + QStringLiteral(" "));
        pc->type("passwordField", kPassword);
        pc->click("primaryButton");
        QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
        QCOMPARE(routes.first().at(0).toString(), QStringLiteral("/uploader"));
        // Whole-value comparison also checks that every field other than familyId keeps its
        // default.
        PcLoginResult expected;
        expected.familyId = familyId;
        QCOMPARE(resultOf(routes), expected);
        // Waited for separately because the route may be emitted before busy clears.
        QTRY_VERIFY(!pc->page->busy());
        const QList<PcSavedAccount> accounts = await(pc->vault->loadAccounts());
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().userId, userId);
        QCOMPARE(accounts.first().familyId, familyId);
    }

    // Failures after the input checks: each ends in its toast, the page stays usable and keeps
    // the typed text.
    void signInFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "wrong"
                                        << "로그인 실패: Invalid login credentials";
        // The setup may run from the flow or from the sign-in event; either way the text ends so.
        QTest::newRow("no family, no key") << "nofamily" << kNoFamily;
    }

    void signInFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("page-fail"), &email, &userId);
        auto pc = newPc();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        // The wrong row uses a bad password; the nofamily row signs in correctly as a user with no
        // family.
        const QString password = kind == QLatin1String("wrong") ? QStringLiteral("not the password") : kPassword;
        pc->type("emailField", email);
        pc->type("passwordField", password);
        pc->click("primaryButton");
        if (kind == QLatin1String("wrong"))
            QTRY_VERIFY_WITH_TIMEOUT(toastShown(message), kFlowTimeoutMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(toastEndingWith(message), kFlowTimeoutMs);
        QTRY_VERIFY(!pc->page->busy());
        // Waits until the controller has fully wound down, not only the page.
        QTRY_VERIFY(!pc->page->controller().finishing());
        QVERIFY(pc->button("primaryButton")->isEnabled());
        QCOMPARE(pc->field("emailField")->text(), email);
        QCOMPARE(pc->field("passwordField")->text(), password);
        QVERIFY(routes.isEmpty());
        // A failed sign-in saves no account.
        QVERIFY(await(pc->vault->loadAccounts()).isEmpty());
    }

    // With e-mail confirmation required, a sign-up leaves no session and says so.
    void signUpNeedingConfirmation()
    {
        // A separate cloud with e-mail confirmation switched on, so sign-up returns no session.
        LocalCloudFixture confirming;
        LocalCloudFixture::Options options;
        options.confirmSignups = true;
        QVERIFY2(confirming.start(options), qPrintable(confirming.errorText()));
        // The cloud pointer makes the client talk to this fixture instead of m_cloud.
        auto pc = newPc(false, nullptr, &confirming);
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        pc->click("modeSwitchButton");
        const QString email = uniqueEmail(QStringLiteral("confirm"));
        pc->type("nameField", QStringLiteral("새 가족"));
        pc->type("emailField", email);
        pc->type("passwordField", kPassword);
        pc->click("primaryButton");
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(QStringLiteral("회원가입 실패: 로그인 정보가 없어요.")), kFlowTimeoutMs);
        QTRY_VERIFY(!pc->page->busy());
        QVERIFY(pc->page->signUpMode());
        QCOMPARE(pc->field("nameField")->text(), QStringLiteral("새 가족"));
        QVERIFY(!pc->client->auth().currentSession().has_value());
        QVERIFY(routes.isEmpty());
        // The page and client go first so nothing reaches the fixture after it stops.
        pc.reset();
        confirming.stop();
    }

    // An invite code typed in lower case joins the family and opens its shell.
    void inviteCodeJoinsTheFamily()
    {
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("page-inviter"), &adminEmail, &adminId);
        const QString familyId = newFamily(*admin, QStringLiteral("초대한 가족"));
        const QString code = newInvite(*admin, familyId, QStringLiteral("PAGE"));
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("page-invitee"), &email, &userId);

        auto pc = newPc();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        // Typed in lower case; the field holds the code as newInvite returned it.
        pc->type("inviteCodeField", code.toLower());
        QCOMPARE(pc->field("inviteCodeField")->text(), code);
        pc->type("emailField", email);
        pc->type("passwordField", kPassword);
        pc->click("primaryButton");
        QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
        QCOMPARE(resultOf(routes).familyId, familyId);
        QVERIFY(toastShown(QStringLiteral("가족 초대 연결 완료")));
        // Joining by invite gives the member role in the inviter's family.
        QCOMPARE(roleOf(m_cloud, familyId, userId), QStringLiteral("member"));
    }

    void resetMail()
    {
        QString email;
        QString userId;
        auto user = newUser(m_cloud, QStringLiteral("page-reset"), &email, &userId);
        auto pc = newPc();
        // Leading space and upper case, as in signInOpensTheShell.
        pc->type("emailField", QStringLiteral(" ") + email.toUpper());
        pc->click("resetPasswordButton");
        QTRY_VERIFY_WITH_TIMEOUT(toastShown(QStringLiteral("비밀번호 재설정 메일을 보냈어요.")), kFlowTimeoutMs);
        QTRY_VERIFY(!pc->page->busy());
        // The local cloud writes sent mail to outbox.jsonl in its data dir; finding the address in
        // its original case shows the reset mail went to the account.
        QFile outbox(m_cloud.dataDir() + QStringLiteral("/outbox.jsonl"));
        QVERIFY(outbox.open(QIODevice::ReadOnly));
        QVERIFY(outbox.readAll().contains(email.toUtf8()));
    }

    // Google through the stand-in chooser and the loopback listener, joining a family by invite.
    void googleSignIn()
    {
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("page-google-admin"), &adminEmail, &adminId);
        const QString familyId = newFamily(*admin, QStringLiteral("구글 가족"));
        const QString code = newInvite(*admin, familyId, QStringLiteral("PAGE"));

        auto pc = newPc();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        const QString email = uniqueEmail(QStringLiteral("page-google"));
        auto run = std::make_shared<BrowserRun>();
        // Captured by reference and filled in only when the opener runs.
        quint16 port = 0;
        pc->page->setGoogleLoopback(0, std::chrono::milliseconds(60000));
        PcLoginPage *page = pc->page.get();
        const QString backendUrl = m_cloud.backendUrl();
        // Runs once the listener is up: it reads the listener's actual port, starts
        // chooseGoogleAccount without awaiting it and returns true at once, so the page keeps
        // waiting while the coroutine plays the browser. run is shared so the coroutine can fill
        // it after the lambda returns.
        pc->page->setBrowserOpener([&port, page, backendUrl, email, run](const QUrl &url) {
            const auto *listener = page->findChild<PcGoogleLoopbackListener *>();
            port = listener->serverPort();
            chooseGoogleAccount(url, backendUrl, email, port, run);
            return true;
        });
        pc->type("inviteCodeField", code);
        pc->click("googleButton");
        QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
        QTRY_VERIFY(run->done);
        QVERIFY2(run->error.isEmpty(), qPrintable(run->error));
        QCOMPARE(resultOf(routes).familyId, familyId);
        QVERIFY(toastShown(QStringLiteral("브라우저에서 구글 로그인을 완료해 주세요.")));
        QVERIFY(toastShown(QStringLiteral("가족 초대 연결 완료")));

        const QUrlQuery query(run->authorizeUrl);
        // The redirect uses port 3000 even though the listener bound a system-chosen port;
        // chooseGoogleAccount rewrites the port.
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:3000/auth/callback"));
        QCOMPARE(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
        QCOMPARE(run->callbackUrl.path(), QStringLiteral("/auth/callback"));
        QCOMPARE(run->callbackStatus, 200);
        QVERIFY(run->callbackPage.contains(QStringLiteral("이 창은 닫아도 됩니다.")));
        QVERIFY(port != 0);
        // The listener is closed once the flow completes.
        QVERIFY(!portAccepts(port));
        QTRY_VERIFY(!pc->page->busy());
        QCOMPARE(pc->client->auth().currentUser()->email, email);
        QCOMPARE(await(pc->vault->loadAccounts()).first().email, email);
    }

    // Google failures: each ends in its toast with the port closed and the page usable again.
    void googleFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("toast");
        QTest::newRow("time runs out") << "timeout"
                                       << "구글 로그인 실패: 구글 로그인 시간이 초과됐어요. 다시 시도해 주세요.";
        QTest::newRow("callback without code") << "nocode"
                                               << "구글 로그인 실패: 구글 로그인 콜백에 code가 없어요.";
        // %1 is filled with the blocked port; the match is a prefix because the listen error
        // follows.
        QTest::newRow("port in use") << "busy"
                                     << "구글 로그인 실패: cannot listen on 127.0.0.1:%1: ";
    }

    void googleFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, toast);
        // Finds a free port; only the busy row keeps it listening so the page's listener cannot
        // bind, the others close it at once.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        const quint16 blocked = blocker.serverPort();
        if (kind != QLatin1String("busy"))
            blocker.close();

        auto pc = newPc();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> callback;
        quint16 port = 0;
        PcLoginPage *page = pc->page.get();
        // The timeout row allows 100 ms so the wait for the browser expires quickly.
        pc->page->setGoogleLoopback(kind == QLatin1String("busy") ? blocked : 0,
                                    std::chrono::milliseconds(kind == QLatin1String("timeout") ? 100 : 60000));
        pc->page->setBrowserOpener([&, page](const QUrl &) {
            port = page->findChild<PcGoogleLoopbackListener *>()->serverPort();
            if (kind == QLatin1String("nocode"))
                callback.reset(network.get(QNetworkRequest(
                    QUrl(QStringLiteral("http://127.0.0.1:%1/auth/callback?error=access_denied").arg(port)))));
            return true;
        });
        pc->click("googleButton");
        if (kind == QLatin1String("busy")) {
            QTRY_VERIFY_WITH_TIMEOUT(TavloToast::history().size() == 1, kFlowTimeoutMs);
            QVERIFY2(TavloToast::history().first().startsWith(toast.arg(blocked)),
                     qPrintable(TavloToast::history().first()));
            QCOMPARE(port, quint16(0)); // the browser was never opened
            // The failed bind leaves the other listener untouched.
            QVERIFY(blocker.isListening());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(toastShown(toast), kFlowTimeoutMs);
            QVERIFY(port != 0);
            QVERIFY(!portAccepts(port));
        }
        QTRY_VERIFY(!pc->page->busy());
        QVERIFY(pc->button("googleButton")->isEnabled());
        QVERIFY(routes.isEmpty());
        QVERIFY(!pc->client->auth().currentSession().has_value());
        // Only the nocode row sets callback; the listener still answers it with 200.
        if (callback) {
            QTRY_VERIFY(callback->isFinished());
            QCOMPARE(callback->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
    }

    // A processing-server account (no family, an assigned key) opens the shell as server-only.
    void workerAccountIsServerOnly()
    {
        QString adminEmail;
        QString adminId;
        auto admin = newUser(m_cloud, QStringLiteral("page-worker-admin"), &adminEmail, &adminId);
        newFamily(*admin, QStringLiteral("서버 가족"));
        const QString workerEmail = uniqueEmail(QStringLiteral("page-worker"));
        // Time-based suffix gives each run a fresh key.
        const QString serverKey = QStringLiteral("page-key-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        const BackendFunctionResult created =
            createWorkerAccount(*admin, workerEmail, serverKey, QStringLiteral("거실 PC"));
        QCOMPARE(created.status, 200);

        auto pc = newPc();
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        pc->type("emailField", workerEmail);
        pc->type("passwordField", kPassword);
        pc->click("primaryButton");
        QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
        PcLoginResult expected;
        expected.serverOnly = true;
        QCOMPARE(resultOf(routes), expected);
        // The account's server key ends up in the page's settings under this key.
        QCOMPARE(pc->settings->value(QStringLiteral("tavlo_pc_server_key")), serverKey);
    }

    // A session that exists when the page opens is finished by the page itself, unless the page
    // is adding another account: then only a new sign-in counts.
    void sessionAtOpen_data()
    {
        QTest::addColumn<bool>("addAccountMode");
        QTest::newRow("start") << false;
        QTest::newRow("adding an account") << true;
    }

    void sessionAtOpen()
    {
        QFETCH(bool, addAccountMode);
        QString firstEmail;
        QString firstId;
        auto first = newUser(m_cloud, QStringLiteral("page-open-first"), &firstEmail, &firstId);
        const QString firstFamily = newFamily(*first, QStringLiteral("먼저 가족"));
        QString secondEmail;
        QString secondId;
        auto second = newUser(m_cloud, QStringLiteral("page-open-second"), &secondEmail, &secondId);
        const QString secondFamily = newFamily(*second, QStringLiteral("다음 가족"));

        // The first account's session is persisted and restored when the client starts.
        auto store = std::make_shared<PcMemorySecureStore>();
        {
            // The scope ends this client before newPc, so only the store carries the first session
            // over.
            auto earlier = makeClient(m_cloud, store);
            await(earlier->auth().signInWithPassword(firstEmail, kPassword));
        }
        // Created before newPc so a route emitted while the page opens is counted.
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        auto pc = newPc(addAccountMode, store);
        // The restored session belongs to the first account even when adding another.
        QCOMPARE(pc->client->auth().currentUser()->id, firstId);
        if (!addAccountMode) {
            QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
            QCOMPARE(resultOf(routes).familyId, firstFamily);
            // Without add-account mode the page routes the restored session without any input.
            return;
        }
        pc->type("emailField", secondEmail);
        pc->type("passwordField", kPassword);
        pc->click("primaryButton");
        QTRY_COMPARE_WITH_TIMEOUT(routes.size(), 1, kFlowTimeoutMs);
        QCOMPARE(resultOf(routes).familyId, secondFamily);
        screenshot(pc->page.get(), QStringLiteral("login_add_account"));
    }
};

// Creates the QApplication that widgets and the cast in initTestCase need, then runs every private
// slot.
QTEST_MAIN(TestPcLoginPage)
#include "test_pc_login_page.moc"
