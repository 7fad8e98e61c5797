/*
 * Drives the tab shell, its controller and its account menu against a local cloud started once for
 * the whole run, and asserts on widgets found by object name, on captured log lines, on toast
 * history and on rows read back through a service client. Each test builds a fresh PC with newPc,
 * which puts a new backend client, vault and settings file into the process-wide PcAppServices,
 * then signs users up and saves them before opening a shell. openShell waits until startupDone
 * sees the access check, the profile load and the vault save finish, so later checks see a settled
 * shell. init and cleanup reset fault rules, toasts, the task overlay, the dialog hook and the
 * services, so no test leaks state into the next.
 */
#include "accounts/pc_account_vault.h"
#include "accounts/tavlo_navigator.h"
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "cloud/cloud_storage_menu.h"
#include "cloud/cloud_tab.h"
#include "core/pc_app_services.h"
#include "core/pc_log.h"
#include "core/pc_settings_store.h"
#include "editor/editor_tab.h"
#include "frame/pc_compact_task_card.h"
#include "frame/saved_account_menu_row.h"
#include "frame/side_menu_item.h"
#include "frame/tavlo_account_menu.h"
#include "frame/tavlo_tab_shell.h"
#include "frame/tavlo_tab_shell_controller.h"
#include "ui/tavlo_avatar_view.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"
#include "workspace/pc_pending_process_bus.h"

#include "backend_test_support.h"
#include "gui_test_support.h"
#include "local_cloud_fixture.h"
#include "pc_memory_secure_store.h"
#include "test_environment.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWidgetAction>

using namespace BackendTestSupport;

using namespace GuiTestSupport;

namespace {

// Toast text expected after the failure prefix when a switched-to account has neither a family nor
// a server key; switchAccount matches it exactly, so it must equal the shell's wording character
// for character.
const QString kNoFamilyNoKey =
    QStringLiteral("연결된 가족이 없어요. 일반 계정은 모바일 앱에서 가족을 만들거나 초대코드로 연결해 주세요. "
                   "서버 계정이면 서버탭에서 워커 계정을 다시 확인해 주세요.");

// The header's full text (the label itself may be cut to the panel's width).
QString headerText(const QWidget &root, const QString &name)
{
    // A missing label yields a marker that names it, so a failing QCOMPARE shows which object name
    // was not found instead of dereferencing null.
    const auto *label = root.findChild<QLabel *>(name);
    return label ? label->toolTip() : QStringLiteral("<missing %1>").arg(name);
}

// Titles in the order menuItems returns them; the checks treat that as the side menu's
// top-to-bottom order, with cloud first and settings last.
QStringList menuTitles(const TavloTabShell &shell)
{
    QStringList titles;
    for (const SideMenuItem *item : shell.menuItems())
        titles.append(item->title());
    return titles;
}

// Answers every dialog with `answer` while it lives and records what was asked.
class DialogAnswers
{
public:
    // The hook captures `this`, so the object must outlive every dialog it answers and stay in
    // place; copying is deleted because a copy would not own the hook that points at the original.
    explicit DialogAnswers(std::optional<QString> answer)
    {
        TavloDialogs::setAnswerHook([this, answer](const QString &title, const QStringList &buttons) {
            // Every call appends its title, so `asked` lists each dialog in order, while
            // lastButtons keeps only the most recent button set.
            asked.append(title);
            lastButtons = buttons;
            // The same answer goes back each time; nullopt stands for a dialog closed without a
            // choice (the "dialog closed" and cancel rows).
            return answer;
        });
    }
    // Clearing the hook on destruction keeps a later dialog from calling into a destroyed object.
    ~DialogAnswers() { TavloDialogs::setAnswerHook({}); }
    DialogAnswers(const DialogAnswers &) = delete;
    DialogAnswers &operator=(const DialogAnswers &) = delete;

    QStringList asked;
    QStringList lastButtons;
};

} // namespace

// Lets std::optional<QString> live in a QVariant, which QTest::addColumn needs for
// editProfileName_data's answer column.
Q_DECLARE_METATYPE(std::optional<QString>)

// The tab shell against the local cloud: page access, the account menu, switching, removing,
// logging out, the profile name and the floating task card.
class TestTavloTabShell : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started once in initTestCase and shared by every test, so rows accumulate across tests; each
    // test signs up new users rather than reusing earlier ones.
    LocalCloudFixture m_cloud;
    // Service client used to write and read rows apart from the PC's signed-in client: families
    // without an owner, memberships, server rows, profiles and storage uploads.
    std::unique_ptr<BackendClient> m_admin;
    // Incremented by each newPc so every PC gets its own settings file (pc-1.ini, pc-2.ini, ...)
    // and a server key written by one test never shows up in the next.
    int m_pcCount = 0;

    // One PC: its backend client, vault and settings, made the process-wide services.
    struct Pc
    {
        // Held through shared_ptr by both the client and the vault, which are built from the same
        // instance in newPc.
        std::shared_ptr<PcMemorySecureStore> store;
        std::unique_ptr<BackendClient> client;
        std::unique_ptr<PcAccountVault> vault;
        std::unique_ptr<PcSettingsStore> settings;
    };
    // At most one PC exists at a time; PcAppServices holds raw pointers into it, which is why
    // cleanup clears the services before resetting it.
    std::unique_ptr<Pc> m_pc;

    struct User
    {
        QString id;
        QString email;
        QString familyId;
    };

    // Replaces any previous PC; the returned reference stays valid only until the next newPc or
    // cleanup.
    Pc &newPc()
    {
        // The old PC goes first, so its client, vault and settings are gone before the new ones
        // are made.
        m_pc.reset();
        auto pc = std::make_unique<Pc>();
        pc->store = std::make_shared<PcMemorySecureStore>();
        pc->client = makeClient(m_cloud, pc->store);
        pc->vault = std::make_unique<PcAccountVault>(*pc->client, pc->store);
        pc->settings =
            std::make_unique<PcSettingsStore>(m_env.path(QStringLiteral("pc-%1.ini").arg(++m_pcCount)));
        // Publishes this PC's objects as the process-wide services; these are raw pointers, valid
        // only while m_pc owns the objects.
        PcAppServices &services = PcAppServices::current();
        services.backend = pc->client.get();
        services.vault = pc->vault.get();
        services.settings = pc->settings.get();
        services.workerUrl = m_cloud.workerUrl();
        // Ownership moves into m_pc only after every service pointer is set from the local.
        m_pc = std::move(pc);
        return *m_pc;
    }

    // Signs a new user up on the PC's client (it becomes the current session).
    User signUp(const QString &tag)
    {
        const BackendSession session = signUpNewUser(*m_pc->client, tag);
        // familyId starts empty; callers set it when they create or join a family.
        return User{session.user.id, session.user.email, QString()};
    }

    // A family owned by the PC's current user.
    QString newOwnedFamily(const QString &name)
    {
        // Runs through the PC's own client, so the insert uses the signed-in user's rights, and
        // owner_user_id comes from currentUser(), which must not be null: a user must already be
        // signed in.
        const QJsonArray rows =
            await(m_pc->client->from(QStringLiteral("families"))
                      .insert(QJsonObject{{QStringLiteral("name"), name},
                                          {QStringLiteral("owner_user_id"), m_pc->client->auth().currentUser()->id},
                                          {QStringLiteral("group_type"), QStringLiteral("family")}})
                      .select(QStringLiteral("id"))
                      .execute());
        // A single inserted object returns one row, whose id is the new family's.
        return rows.at(0).toObject().value(QStringLiteral("id")).toString();
    }

    // No owner column, so the family has no owner; used when the test user should only be a
    // member.
    QString newFamilyByAdmin(const QString &name)
    {
        const QJsonArray rows = await(m_admin->from(QStringLiteral("families"))
                                          .insert(QJsonObject{{QStringLiteral("name"), name},
                                                              {QStringLiteral("group_type"), QStringLiteral("family")}})
                                          .select(QStringLiteral("id"))
                                          .execute());
        return rows.at(0).toObject().value(QStringLiteral("id")).toString();
    }

    // The role string is stored as given; the tests pass "member" to make a plain member without
    // an owner's rights.
    void addMember(const QString &familyId, const QString &userId, const QString &role)
    {
        await(m_admin->from(QStringLiteral("family_members"))
                  .insert(QJsonObject{{QStringLiteral("family_id"), familyId},
                                      {QStringLiteral("user_id"), userId},
                                      {QStringLiteral("role"), role}})
                  .execute());
    }

    // Ties a server key to a family and an assigned e-mail; switchAccount uses it to make the
    // target a server-only account that has a key but no family of its own.
    void insertServer(const QString &key, const QString &familyId, const QString &email)
    {
        await(m_admin->from(QStringLiteral("pc_servers"))
                  .insert(QJsonObject{{QStringLiteral("server_key"), key},
                                      {QStringLiteral("server_name"), QStringLiteral("테스트 PC")},
                                      {QStringLiteral("family_id"), familyId},
                                      {QStringLiteral("assigned_email"), email}})
                  .execute());
    }

    // A user with a family of their own, saved in the vault; the PC stays signed in as them.
    User savedFamilyUser(const QString &tag)
    {
        // The order matters: signing up makes the user current, newOwnedFamily reads that current
        // user as owner, and saveCurrentSession saves that same session with its family. Two calls
        // in a row leave both saved and the second one signed in.
        User user = signUp(tag);
        user.familyId = newOwnedFamily(tag + QStringLiteral(" 가족"));
        await(m_pc->vault->saveCurrentSession(user.familyId));
        return user;
    }

    // Reads the vault fresh on each call; the checks expect the most recently saved or activated
    // account first.
    QList<PcSavedAccount> vaultAccounts() { return await(m_pc->vault->loadAccounts()); }

    static bool startupDone(const TavloTabShell &shell, const PcLog::Capture &log)
    {
        // Server-only shells count as done without the access line. The failing row's "ADMIN TAB
        // ACCESS CHECK FAIL" also contains "ADMIN TAB ACCESS", so a failed check ends the wait
        // too.
        const bool accessDone = shell.controller()->serverOnly() || log.contains(QStringLiteral("ADMIN TAB ACCESS"));
        // "SHELL VAULT SAVE" matches the save line's prefix, whatever its count and current
        // account.
        return accessDone && !shell.controller()->profileLoading() && log.contains(QStringLiteral("SHELL VAULT SAVE"));
    }

    // A shown family shell whose start-up loads have finished (read from `log`); null when it
    // does not get there.
    std::unique_ptr<TavloTabShell> openShell(const QString &familyId, const PcLog::Capture &log,
                                             QSize size = QSize(1400, 900))
    {
        // Always a family shell (serverOnly false); server-only shells are built directly in
        // pageAccess.
        auto shell = std::make_unique<TavloTabShell>(familyId, false);
        shell->resize(size);
        shell->show();
        // Short-circuits: the start-up wait begins only after the window is exposed. qWaitFor
        // gives up after its default five seconds, and callers then fail on QVERIFY(shell).
        if (!QTest::qWaitForWindowExposed(shell.get()) || !QTest::qWaitFor([&] { return startupDone(*shell, log); }))
            return nullptr;
        return shell;
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Turns on fault injection, which setFaultRules needs for pageAccess's failing row.
        options.testFaults = true;
        // A cloud that does not start fails the whole run and shows the fixture's error text.
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_admin = makeServiceClient(m_cloud);
    }

    void init()
    {
        // Cleared so toast checks see only this test's messages.
        TavloToast::clearHistory();
        setFaultRules(m_cloud.backendUrl(), {});
        // Hides any overlay a previous test left, so each shell's task card starts hidden.
        PcPendingProcessBus::instance().hideTaskOverlay();
    }

    void cleanup()
    {
        TavloDialogs::setAnswerHook({});
        setFaultRules(m_cloud.backendUrl(), {});
        // Services are reset before m_pc so no raw pointer to a destroyed client, vault or
        // settings stays published.
        PcAppServices::current() = PcAppServices{};
        m_pc.reset();
    }

    void pageAccess_data()
    {
        // kind picks how the user relates to the family: "owner" owns it, "member" is a plain
        // member, "failing" owns it but the access check fails, and "server" has no family.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("serverOnly");
        // Page the user picks while the access answer is still pending, stored as int because the
        // columns carry plain ints.
        QTest::addColumn<int>("pageBeforeAnswer");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("pageAfter");
        // Expected log line, or empty to skip the log check.
        QTest::addColumn<QString>("logLine");
        QTest::newRow("family owner opens both") << "owner" << false << int(TavloPcTab::server) << true
                                                 << int(TavloPcTab::server) << "ADMIN TAB ACCESS: true";
        QTest::newRow("plain member opens neither and leaves the server page")
            << "member" << false << int(TavloPcTab::server) << false << int(TavloPcTab::cloud)
            << "ADMIN TAB ACCESS: false";
        QTest::newRow("plain member leaves the editor in focus mode")
            << "member" << false << int(TavloPcTab::editor) << false << int(TavloPcTab::cloud)
            << "ADMIN TAB ACCESS: false";
        // The access call returns 500, which must count as denied. The expected line ends at ": "
        // so contains() matches whatever error text follows.
        QTest::newRow("failing check hides both and moves away")
            << "failing" << false << int(TavloPcTab::editor) << false << int(TavloPcTab::cloud)
            << "ADMIN TAB ACCESS CHECK FAIL: ";
        // No log line is expected because server-only shells make no access check, matching
        // startupDone.
        QTest::newRow("server-only account opens on the server page")
            << "server" << true << int(TavloPcTab::server) << true << int(TavloPcTab::server) << QString();
    }

    void pageAccess()
    {
        QFETCH(QString, kind);
        QFETCH(bool, serverOnly);
        QFETCH(int, pageBeforeAnswer);
        QFETCH(bool, allowed);
        QFETCH(int, pageAfter);
        QFETCH(QString, logLine);

        newPc();
        QString familyId;
        // Owners and failing users own their family and are saved in the vault; a member joins a
        // family made by the admin; a server user only signs up, so familyId stays empty.
        if (kind == QLatin1String("owner") || kind == QLatin1String("failing")) {
            familyId = savedFamilyUser(kind).familyId;
        } else if (kind == QLatin1String("member")) {
            const User user = signUp(kind);
            familyId = newFamilyByAdmin(QStringLiteral("다른 가족"));
            addMember(familyId, user.id, QStringLiteral("member"));
        } else {
            signUp(kind);
        }
        // Installed after setup so the setup writes succeed, and before the shell exists so its
        // first access check already fails.
        if (kind == QLatin1String("failing"))
            setFaultRules(m_cloud.backendUrl(),
                          {QJsonObject{{"path", "/rest/v1/rpc/can_open_pc_server_tab"}, {"action", "status"},
                                       {"status", 500}, {"body", "{\"message\":\"check exploded\"}"}}});

        // Capture starts before the shell is built so its start-up lines are recorded.
        PcLog::Capture log;
        // Built but not yet shown, so the state checked next is the one right after construction.
        auto shell = std::make_unique<TavloTabShell>(familyId, serverOnly);
        TavloTabShellController *controller = shell->controller();
        // The header shows a spinner until the profile is read.
        QVERIFY(controller->profileLoading());
        QVERIFY(!shell->findChild<QWidget *>(QStringLiteral("sideHeaderSpinner"))->isHidden());
        // Server-only shells start on the server page, all others on cloud.
        QCOMPARE(controller->currentPage(), serverOnly ? TavloPcTab::server : TavloPcTab::cloud);
        // The user picks a page before the access answer arrives.
        controller->showPage(TavloPcTab(pageBeforeAnswer));
        controller->setEditorFocusMode(pageBeforeAnswer == int(TavloPcTab::editor));
        shell->resize(1400, 900);
        shell->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.get()));
        QTRY_VERIFY(startupDone(*shell, log));
        QVERIFY(shell->findChild<QWidget *>(QStringLiteral("sideHeaderSpinner"))->isHidden());
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));

        // Owner: server and editor both allowed. Server-only: server allowed, editor not (true &&
        // !true). Member and failing: neither. Any denied page the user sat on moves to cloud.
        QCOMPARE(controller->serverPageAllowed(), allowed);
        QCOMPARE(controller->editorPageAllowed(), allowed && !serverOnly);
        QCOMPARE(int(controller->currentPage()), pageAfter);
        if (!allowed)
            QVERIFY(!controller->editorFocusMode());

        // Menu entries follow the same rules as the pages: denied pages lose their titles while
        // cloud and settings stay at the ends.
        const QStringList titles = menuTitles(*shell);
        QCOMPARE(titles.contains(QStringLiteral("처리 서버")), allowed);
        QCOMPARE(titles.contains(QStringLiteral("콘텐츠 제작")), allowed && !serverOnly);
        QCOMPARE(titles.first(), QStringLiteral("클라우드"));
        QCOMPARE(titles.last(), QStringLiteral("설정"));
        // A page the account may not open is an empty box.
        QCOMPARE(!shell->pageWidget(TavloPcTab::server)->isHidden(), allowed);
        QCOMPARE(!shell->pageWidget(TavloPcTab::editor)->isHidden(), allowed && !serverOnly);
        if (allowed && !serverOnly) {
            // The editor's own "전체 화면" hides the shell's side panel, and ending it shows it again.
            auto *editor = qobject_cast<EditorTab *>(shell->pageWidget(TavloPcTab::editor));
            QVERIFY(editor);
            controller->showPage(TavloPcTab::editor);
            controller->setEditorFocusMode(false);
            QTRY_VERIFY(shell->findChild<QWidget *>(QStringLiteral("sidePanel"))->isVisible());
            // A ratio is chosen before the focus button is clicked.
            editor->chooseRatio(0);
            QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("focusButton")), Qt::LeftButton);
            QVERIFY(controller->editorFocusMode());
            QTRY_VERIFY(!shell->findChild<QWidget *>(QStringLiteral("sidePanel"))->isVisible());
            QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("focusButton")), Qt::LeftButton);
            QVERIFY(!controller->editorFocusMode());
            QTRY_VERIFY(shell->findChild<QWidget *>(QStringLiteral("sidePanel"))->isVisible());
        }

        // The current page's item is the selected one, and clicking another shows it.
        for (SideMenuItem *item : shell->menuItems())
            QCOMPARE(item->selected(), item->tab() == controller->currentPage());
        // Items are found through objectNameFor, so the object name stays tied to the tab value.
        auto *backup = shell->findChild<SideMenuItem *>(SideMenuItem::objectNameFor(TavloPcTab::backup));
        QTest::mouseClick(backup, Qt::LeftButton);
        QCOMPARE(controller->currentPage(), TavloPcTab::backup);
        QVERIFY(backup->selected());
        // The stack's index equals the enum value, so TavloPcTab's order must match the order the
        // pages are added.
        QCOMPARE(shell->findChild<QWidget *>(QStringLiteral("shellPages"))->property("currentIndex").toInt(),
                 int(TavloPcTab::backup));
        if (kind == QLatin1String("owner")) {
            // Only the owner sees all six entries, in this order.
            QCOMPARE(titles, (QStringList{QStringLiteral("클라우드"), QStringLiteral("업로드"), QStringLiteral("처리 서버"),
                                          QStringLiteral("콘텐츠 제작"), QStringLiteral("PC 백업"), QStringLiteral("설정")}));
            QCOMPARE(labelText(*shell, QStringLiteral("sideCaption")), QStringLiteral("TA:VLO CLOUD"));
            auto *scroll = shell->pageWidget(TavloPcTab::backup)->findChild<QScrollArea *>();
            // Retried because the scroll bar's visibility settles after layout; at 1400×900 the
            // backup page fits without scrolling.
            QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
            QVERIFY(shell->grab().save(screenshotDir() + QStringLiteral("tab_shell.png")));
        }
    }

    // Every page stays mounted while another is shown; a page can be put in later.
    void pagesStayMounted()
    {
        newPc();
        const User me = savedFamilyUser(QStringLiteral("pages"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        auto *stack = shell->findChild<QStackedWidget *>(QStringLiteral("shellPages"));
        // Six pages, one per menu entry of an owner's shell, all present at once.
        QCOMPARE(stack->count(), 6);
        QVERIFY(shell->findChild<QWidget *>(QStringLiteral("settingsTab")));
        QCOMPARE(shell->pageWidget(TavloPcTab::settings)->objectName(), QStringLiteral("settingsTab"));
        QCOMPARE(shell->pageWidget(TavloPcTab::backup)->objectName(), QStringLiteral("backupTab"));

        // The library page loads the family at once; its storage menu's backup button shows the
        // backup page.
        auto *cloud = qobject_cast<CloudTab *>(shell->pageWidget(TavloPcTab::cloud));
        QVERIFY(cloud);
        QCOMPARE(cloud->controller().familyId(), me.familyId);
        // Waits until the cache restore was tried (has_value, whichever way it went) and syncing
        // has stopped before using the filter chips.
        QTRY_VERIFY(cloud->controller().cacheRestored().has_value() && !cloud->controller().syncing());
        QTest::mouseClick(cloud->chip(CloudFilter::originalRaw), Qt::LeftButton);
        QVERIFY(cloud->storageMenu()->isVisible());
        QTest::mouseClick(cloud->storageMenu()->backupButton(), Qt::LeftButton);
        QCOMPARE(shell->controller()->currentPage(), TavloPcTab::backup);
        // Following the backup button also closes the storage menu.
        QVERIFY(!cloud->storageMenu()->isVisible());

        // QPointer turns null when the placeholder is deleted; QTRY allows for a deferred
        // deletion.
        QPointer<QWidget> placeholder = shell->pageWidget(TavloPcTab::upload);
        auto *upload = new QLabel(QStringLiteral("업로드 화면"));
        shell->setPageWidget(TavloPcTab::upload, upload);
        QTRY_VERIFY(placeholder.isNull());
        QCOMPARE(shell->pageWidget(TavloPcTab::upload), upload);
        // The new page goes inside the page's slot, not straight into the stack, so slot order and
        // stack indexes are unchanged.
        QCOMPARE(upload->parentWidget(), shell->pageSlot(TavloPcTab::upload));

        // kept proves that switching away hides the page without deleting it.
        QPointer<QWidget> kept(upload);
        shell->controller()->showPage(TavloPcTab::upload);
        QCOMPARE(stack->currentWidget(), shell->pageSlot(TavloPcTab::upload));
        QVERIFY(upload->isVisible());
        shell->controller()->showPage(TavloPcTab::settings);
        QCOMPARE(stack->currentWidget(), shell->pageSlot(TavloPcTab::settings));
        QVERIFY(kept);
        QVERIFY(!upload->isVisible());
        QVERIFY(shell->findChild<SideMenuItem *>(SideMenuItem::objectNameFor(TavloPcTab::settings))->selected());
    }

    void narrowWindowAndTaskCard()
    {
        newPc();
        const User user = savedFamilyUser(QStringLiteral("card"));
        PcLog::Capture log;
        auto shell = openShell(user.familyId, log, QSize(700, 600));
        QVERIFY(shell);
        // At 700 pixels wide the side panel is hidden.
        QVERIFY(shell->sidePanel()->isHidden());
        // A page that is not shown (the editor needs 820 pixels) must not widen the window.
        QVERIFY(shell->pageWidget(TavloPcTab::editor)->minimumSizeHint().width() > 700);
        // Recomputes the layout so minimumSizeHint reflects the current pages before it is
        // checked.
        shell->layout()->invalidate();
        shell->layout()->activate();
        QVERIFY(shell->minimumSizeHint().width() <= 700);
        // The window keeps its requested width instead of growing to fit the hidden editor.
        QCOMPARE(shell->width(), 700);
        PcCompactTaskCard *card = shell->taskCard();
        QVERIFY(card->isHidden());

        auto &bus = PcPendingProcessBus::instance();
        // Arguments: step index 0, stage text, empty message, title, total 0, progress 0.25.
        bus.showTaskOverlay(0, QStringLiteral("현재 파일 분석"), QString(), QStringLiteral("PC 자동 처리 중"), 0, 0.25);
        QTRY_VERIFY(card->isVisible());
        // QRect::right() and bottom() are inclusive, hence +1: with the panel hidden, the card's
        // far edges sit 8 pixels from the window's, at x = 692 and y = 592.
        QCOMPARE(card->geometry().right() + 1, 700 - 8);
        QCOMPARE(card->geometry().bottom() + 1, 600 - 8);
        QCOMPARE(card->width(), 300);
        // An empty message shows the card's default preparing text.
        QCOMPARE(labelText(*card, QStringLiteral("taskCardMessage")), QStringLiteral("작업을 준비하고 있어요."));
        QCOMPARE(labelText(*card, QStringLiteral("taskCardStage")), QStringLiteral("현재 파일 분석"));
        // A total of 0 counts as 1 for the overall bar.
        QCOMPARE(labelText(*card, QStringLiteral("taskCardOverall")), QStringLiteral("전체 작업 0 / 0"));
        QCOMPARE(labelText(*card, QStringLiteral("taskCardOverallPercent")), QStringLiteral("25%"));

        // Wide again: the card keeps 12 pixels from the side panel.
        shell->resize(1400, 900);
        QTRY_VERIFY(shell->sidePanel()->isVisible());
        // With the panel shown the margin grows to 12 and counts from the panel: a 340-pixel panel
        // gives a right edge at 1400 − 340 − 12 = 1048.
        QTRY_COMPARE(card->geometry().right() + 1, 1400 - shell->sidePanel()->width() - 12);
        QCOMPARE(card->geometry().bottom() + 1, 900 - 12);
        // The panel's width comes from the window width and the width of the e-mail line.
        QCOMPARE(shell->sidePanel()->width(),
                 TavloTabShell::sidePanelWidth(1400, TavloTabShell::emailLineWidth(user.email)));

        bus.showTaskOverlay(2, QStringLiteral("현재 파일 압축"), QStringLiteral("2 / 5 압축 중\nclip.mp4"),
                            QStringLiteral("PC 자동 처리 중"), 5, 0.456);
        // The expected figures agree with overall = (index + progress) / max(total, 1): (2 +
        // 0.456) / 5 = 0.49 gives 49%, and the first overlay's (0 + 0.25) / 1 gives 25%.
        QTRY_COMPARE(labelText(*card, QStringLiteral("taskCardOverallPercent")), QStringLiteral("49%"));
        // Both message lines fit in the card.
        auto *message = card->findChild<QLabel *>(QStringLiteral("taskCardMessage"));
        QTRY_VERIFY(message->height() >= 2 * message->fontMetrics().lineSpacing());
        // This e-mail is longer than the capped panel allows: it is cut to fit, not clipped.
        auto *email = shell->findChild<QLabel *>(QStringLiteral("sideHeaderEmail"));
        // At 1400 wide with this e-mail the panel stops at 340 pixels.
        QCOMPARE(shell->sidePanel()->width(), 340);
        // U+2026 is the ellipsis that elision appends.
        QVERIFY(email->text().endsWith(QChar(0x2026)));
        QVERIFY(email->fontMetrics().horizontalAdvance(email->text()) <= email->width());
        QVERIFY(shell->grab().save(screenshotDir() + QStringLiteral("tab_shell_task_card.png")));
        // Collapsing is held by the controller, not only by the card.
        QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("taskCardCollapse")), Qt::LeftButton);
        QVERIFY(shell->controller()->taskCardCollapsed());
        auto *line = card->findChild<QPushButton *>(QStringLiteral("taskCardExpand"));
        QTRY_VERIFY(line->isVisible());
        // The collapsed line shows the step as 2/5 and the step's own progress, 0.456 rounded to
        // 46%.
        QVERIFY(line->text().startsWith(QStringLiteral("PC 자동 처리 중 · 2/5 · 46%")));
        // Collapsed, the card narrows from 300 to 294 pixels.
        QTRY_COMPARE(card->width(), 294);

        // Hidden: the card goes and comes back expanded next time.
        bus.hideTaskOverlay();
        // Hiding also resets the collapsed state, so the next overlay opens expanded.
        QTRY_VERIFY(card->isHidden());
        QVERIFY(!shell->controller()->taskCardCollapsed());
        bus.showTaskOverlay(0, QString(), QString(), QStringLiteral("다음 작업"), 1, 0.0);
        QTRY_VERIFY(card->isVisible());
        QVERIFY(card->findChild<QPushButton *>(QStringLiteral("taskCardCollapse"))->isVisible());
        // Hidden again so the overlay does not linger; init hides it as well.
        bus.hideTaskOverlay();
    }

    void accountMenuListsOtherAccountsOnly()
    {
        newPc();
        // Both are saved and the second stays signed in, so the shell opens as the second.
        const User first = savedFamilyUser(QStringLiteral("first"));
        const User second = savedFamilyUser(QStringLiteral("second"));
        PcLog::Capture log;
        auto shell = openShell(second.familyId, log);
        QVERIFY(shell);
        // The controller's list holds every saved account, the current one included.
        QTRY_COMPARE(shell->controller()->savedAccounts().size(), 2);
        // The start-up save reports both accounts, the current e-mail and family, and no refresh
        // before saving; logout expects refreshBeforeSave=true instead.
        QVERIFY(log.contains(QStringLiteral("SHELL VAULT SAVE OK: count=2 current=") + second.email +
                             QStringLiteral(" familyId=") + second.familyId + QStringLiteral(" refreshBeforeSave=false")));
        QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderEmail")), second.email);
        // No profile name: the part of the e-mail before "@".
        QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderName")), second.email.section(QLatin1Char('@'), 0, 0));

        // A click on the header opens the account menu, which accountMenu() then returns.
        QTest::mouseClick(shell->findChild<QWidget *>(QStringLiteral("_SideHeader")), Qt::LeftButton);
        TavloAccountMenu *menu = shell->accountMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // The menu width stays within the menu's own bounds.
        QVERIFY(menu->width() >= TavloAccountMenu::kMinWidth && menu->width() <= TavloAccountMenu::kMaxWidth);

        // Only other accounts get a saved row; the current one appears once, as a disabled row at
        // the top.
        QVERIFY(menu->findChild<QWidget *>(SavedAccountMenuRow::objectNameFor(first.id)));
        QVERIFY(!menu->findChild<QWidget *>(SavedAccountMenuRow::objectNameFor(second.id)));
        auto *current = menu->findChild<QWidget *>(QStringLiteral("currentAccountRow"));
        QVERIFY(current);
        QVERIFY(!current->isEnabled());
        QCOMPARE(labelText(*current, QStringLiteral("accountRowEmail")), second.email);

        // Rows in order: current, saved, divider, name, another account, divider, log out.
        QStringList order;
        // Separators become "-", widget actions are named by their widget's object name and plain
        // actions by their text, so the whole menu reads as one list.
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                order.append(QStringLiteral("-"));
            else if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
                order.append(widgetAction->defaultWidget()->objectName());
            else
                order.append(action->text());
        }
        QCOMPARE(order, (QStringList{QStringLiteral("currentAccountRow"), SavedAccountMenuRow::objectNameFor(first.id),
                                     QStringLiteral("-"), QStringLiteral("프로필 이름 수정"),
                                     QStringLiteral("다른 계정으로 로그인"), QStringLiteral("-"),
                                     QStringLiteral("로그아웃")}));
        QVERIFY(menu->grab().save(screenshotDir() + QStringLiteral("account_menu.png")));
        menu->close();

        // The values the menu passes.
        QCOMPARE(TavloTabShellController::describeAccounts(vaultAccounts()),
                 second.email + QLatin1Char('/') + second.id + QLatin1Char('/') + second.familyId +
                     QStringLiteral(" | ") + first.email + QLatin1Char('/') + first.id + QLatin1Char('/') +
                     first.familyId);
    }

    void switchAccount_data()
    {
        QTest::addColumn<QString>("kind");
        // "family" owns a family, "server" has only a server key, "none" has neither, and "dead"
        // has a saved login whose session was signed out.
        QTest::newRow("to a family account") << "family";
        QTest::newRow("to a server-only account") << "server";
        QTest::newRow("to an account without family or key") << "none";
        QTest::newRow("to a saved login the backend no longer accepts") << "dead";
    }

    void switchAccount()
    {
        QFETCH(QString, kind);
        newPc();
        // The target is signed up and saved first, then the switcher, so the switcher is current
        // when the shell opens.
        User target = signUp(QStringLiteral("target-") + kind);
        // Built from the target's id, so each row's key differs.
        const QString serverKey = QStringLiteral("key-") + target.id;
        if (kind == QLatin1String("family")) {
            target.familyId = newOwnedFamily(QStringLiteral("대상 가족"));
        } else if (kind == QLatin1String("server")) {
            // The server row belongs to an admin-made family and is assigned by e-mail;
            // target.familyId stays empty.
            insertServer(serverKey, newFamilyByAdmin(QStringLiteral("서버 대상 가족")), target.email);
        }
        // Saved with its display name; for "server" and "none" the saved family is empty.
        await(m_pc->vault->saveCurrentSession(target.familyId, QStringLiteral("대상 계정")));
        // Signing out ends the session whose token the vault holds.
        if (kind == QLatin1String("dead"))
            await(m_pc->client->auth().signOut());
        const User me = savedFamilyUser(QStringLiteral("switcher"));

        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QTRY_COMPARE(shell->controller()->savedAccounts().size(), 2);

        // The spy is attached before the click so the switch's navigation is counted.
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        TavloAccountMenu *menu = shell->openAccountMenu();
        auto *row = menu->findChild<QWidget *>(SavedAccountMenuRow::objectNameFor(target.id));
        QVERIFY(row);
        // The row shows the display name saved with the account.
        QCOMPARE(labelText(*row, QStringLiteral("accountRowName")), QStringLiteral("대상 계정"));
        QTest::mouseClick(row, Qt::LeftButton);
        // The target line is already logged when the click returns, so no retry is needed.
        QVERIFY(log.contains(QStringLiteral("SWITCH TARGET USER ID: ") + target.id));

        if (kind == QLatin1String("dead")) {
            QTRY_VERIFY(!shell->controller()->switching());
            // A dead login never navigates.
            QCOMPARE(routes.count(), 0);
            bool toasted = false;
            for (const QString &text : TavloToast::history())
                toasted = toasted || text.startsWith(QStringLiteral("계정 전환 실패: 저장된 로그인이 만료됐어요. 다시 로그인해 주세요. 원인: "));
            QVERIFY2(toasted, qPrintable(TavloToast::history().join(QLatin1Char('\n'))));
            // The vault dropped it, and the shown list follows.
            QCOMPARE(vaultAccounts().size(), 1);
            QTRY_COMPARE(shell->controller()->savedAccounts().size(), 1);
            // The switcher's session survives the failed switch.
            QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
            return;
        }
        if (kind == QLatin1String("none")) {
            QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("계정 전환 실패: ") + kNoFamilyNoKey));
            QTRY_VERIFY(!shell->controller()->switching());
            QCOMPARE(routes.count(), 0);
            QVERIFY(log.contains(QStringLiteral("========== SWITCH END WITH ERROR ==========")));
            // The target is now the backend's session; the shell still shows the previous family.
            QCOMPARE(m_pc->client->auth().currentUser()->id, target.id);
            return;
        }

        QTRY_COMPARE(routes.count(), 1);
        QCOMPARE(TavloNavigator::instance().lastRoute(), QStringLiteral("/uploader"));
        // The route argument carries a PcLoginResult with the target's family and whether it is
        // server-only.
        const auto result = TavloNavigator::instance().lastArgument().value<PcLoginResult>();
        QCOMPARE(result.familyId, target.familyId);
        QCOMPARE(result.serverOnly, kind == QLatin1String("server"));
        QCOMPARE(m_pc->client->auth().currentUser()->id, target.id);
        const QList<PcSavedAccount> saved = vaultAccounts();
        QCOMPARE(saved.size(), 2);
        // After a switch the target comes first in the vault, keeps its name and becomes the
        // active user.
        QCOMPARE(saved.first().userId, target.id);
        QCOMPARE(saved.first().familyId, target.familyId);
        QCOMPARE(saved.first().displayName, QStringLiteral("대상 계정"));
        QCOMPARE(await(m_pc->vault->loadActiveUserId()), target.id);
        QVERIFY(log.contains(QStringLiteral("========== SWITCH END ==========")));
        if (kind == QLatin1String("server")) {
            QVERIFY(log.contains(QStringLiteral("SWITCH NAVIGATED: SERVER ONLY")));
            // Only a server-only switch stores the key; the fresh settings file per PC makes the
            // absence check in the other branch meaningful.
            QCOMPARE(m_pc->settings->value(QStringLiteral("tavlo_pc_server_key")), serverKey);
        } else {
            QVERIFY(log.contains(QStringLiteral("SWITCH NAVIGATED: FAMILY / ADMIN")));
            QVERIFY(!m_pc->settings->contains(QStringLiteral("tavlo_pc_server_key")));
        }
        // switching clears after navigation, hence the retry.
        QTRY_VERIFY(!shell->controller()->switching());
    }

    void switchToMissingOrCurrentAccount()
    {
        newPc();
        const User me = savedFamilyUser(QStringLiteral("lonely"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);

        // Called directly to reach the early exits that the menu does not offer.
        await(shell->controller()->_switchAccount(me.id));
        QVERIFY(log.contains(QStringLiteral("SWITCH CANCEL: target is current user")));
        // Whitespace-only ids count as empty.
        await(shell->controller()->_switchAccount(QStringLiteral("  ")));
        QVERIFY(log.contains(QStringLiteral("SWITCH CANCEL: empty target userId")));
        // An id that no saved account has, which ends with a toast and leaves the session alone.
        await(shell->controller()->_switchAccount(QStringLiteral("00000000-0000-0000-0000-000000000000")));
        QVERIFY(TavloToast::history().contains(
            QStringLiteral("계정 전환 실패: 저장된 계정 목록에서 대상 계정을 찾지 못했어요. 계정 메뉴를 다시 열어 주세요.")));
        QVERIFY(log.contains(QStringLiteral("SWITCH TARGET EXISTS: false")));
        QCOMPARE(routes.count(), 0);
        QVERIFY(!shell->controller()->switching());
        QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
    }

    void removeSavedAccounts()
    {
        newPc();
        const User other = savedFamilyUser(QStringLiteral("other"));
        const User me = savedFamilyUser(QStringLiteral("remover"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QTRY_COMPARE(shell->controller()->savedAccounts().size(), 2);

        // The signed-in account leaves only by logging out.
        await(shell->controller()->_removeSavedAccount(QStringLiteral(" ") + me.id));
        QVERIFY(TavloToast::history().contains(QStringLiteral("현재 로그인 중인 계정은 로그아웃으로 제거해 주세요.")));
        QCOMPARE(vaultAccounts().size(), 2);

        // Another one goes through its row's right-click menu.
        TavloAccountMenu *menu = shell->openAccountMenu();
        auto *row = menu->findChild<QWidget *>(SavedAccountMenuRow::objectNameFor(other.id));
        QVERIFY(row);
        // Right-click opens the row's own menu, which rowMenu() returns.
        QTest::mouseClick(row, Qt::RightButton);
        QMenu *rowMenu = menu->rowMenu();
        QVERIFY(rowMenu);
        QStringList texts;
        for (QAction *action : rowMenu->actions())
            texts.append(action->text());
        QCOMPARE(texts, (QStringList{QStringLiteral("이 계정으로 전환"), QStringLiteral("저장 계정 삭제")}));
        // The remove action is found by object name, not by its text.
        rowMenu->findChild<QAction *>(QStringLiteral("rowRemoveAction"))->trigger();
        QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("저장된 계정을 삭제했어요.")));
        const QList<PcSavedAccount> saved = vaultAccounts();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().userId, me.id);
        QTRY_COMPARE(shell->controller()->savedAccounts().size(), 1);
        // With only the current account left, nothing remains to switch to.
        QVERIFY(shell->controller()->switchableAccounts().isEmpty());
        QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
    }

    void logout_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("loggedOut");
        // The answer is the chosen button's text; only the logout button signs out.
        QTest::newRow("confirmed") << QStringLiteral("로그아웃") << true;
        QTest::newRow("cancelled") << QStringLiteral("취소") << false;
        // A null QString becomes nullopt, standing for a dialog closed without a choice.
        QTest::newRow("dialog closed") << QString() << false;
    }

    void logout()
    {
        QFETCH(QString, answer);
        QFETCH(bool, loggedOut);
        newPc();
        const User other = savedFamilyUser(QStringLiteral("kept"));
        const User me = savedFamilyUser(QStringLiteral("leaver"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);

        // Installed before the trigger; the confirmation is asked during trigger(), so `asked` is
        // checked right after without waiting.
        DialogAnswers dialogs(answer.isNull() ? std::nullopt : std::optional<QString>(answer));
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        TavloAccountMenu *menu = shell->openAccountMenu();
        menu->findChild<QAction *>(QStringLiteral("logoutAction"))->trigger();
        QCOMPARE(dialogs.asked, QStringList{QStringLiteral("로그아웃")});
        QCOMPARE(dialogs.lastButtons, (QStringList{QStringLiteral("취소"), QStringLiteral("로그아웃")}));

        if (!loggedOut) {
            QCOMPARE(routes.count(), 0);
            QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
            return;
        }
        QTRY_COMPARE(routes.count(), 1);
        QCOMPARE(TavloNavigator::instance().lastRoute(), QStringLiteral("/login"));
        // false here against true in anotherAccountKeepsTheSession tells the login page whether to
        // keep the current session.
        QCOMPARE(TavloNavigator::instance().lastArgument().toBool(), false);
        QVERIFY(!m_pc->client->auth().currentUser());
        // The session is refreshed and saved before signing out, which keeps the saved login
        // usable.
        QVERIFY(log.contains(QStringLiteral("refreshBeforeSave=true")));
        // The saved list stays.
        const QList<PcSavedAccount> saved = vaultAccounts();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved.first().userId, me.id);
        // Logging out keeps both accounts, the leaver first.
        QCOMPARE(saved.at(1).userId, other.id);
        // The saved login still works: the account comes back without a password.
        const std::optional<PcError> comeBack = failureOf(m_pc->vault->activate(me.id));
        QVERIFY2(!comeBack, comeBack ? qPrintable(comeBack->message()) : "");
        QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
    }

    void anotherAccountKeepsTheSession()
    {
        newPc();
        const User me = savedFamilyUser(QStringLiteral("adder"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QSignalSpy routes(&TavloNavigator::instance(), &TavloNavigator::routeReplaced);
        shell->openAccountMenu()->findChild<QAction *>(QStringLiteral("anotherAccountAction"))->trigger();
        QTRY_COMPARE(routes.count(), 1);
        QCOMPARE(TavloNavigator::instance().lastRoute(), QStringLiteral("/login"));
        // true asks the login page to add an account while the current session stays.
        QCOMPARE(TavloNavigator::instance().lastArgument().toBool(), true);
        // The log names how many accounts are saved and which one stays current.
        QVERIFY(log.contains(QStringLiteral("ADD ACCOUNT KEEP SESSION: count=1 current=") + me.email));
        QCOMPARE(m_pc->client->auth().currentUser()->id, me.id);
    }

    void editProfileName_data()
    {
        // The dialog's returned text, or nullopt for cancel.
        QTest::addColumn<std::optional<QString>>("answer");
        // The expected stored name; empty means nothing may change.
        QTest::addColumn<QString>("storedName");
        // Surrounding spaces are trimmed before saving.
        QTest::newRow("new name, trimmed") << std::optional<QString>(QStringLiteral("  별·달 아빠  "))
                                           << QStringLiteral("별·달 아빠");
        QTest::newRow("blank changes nothing") << std::optional<QString>(QStringLiteral("   ")) << QString();
        QTest::newRow("cancel changes nothing") << std::optional<QString>() << QString();
    }

    void editProfileName()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, storedName);
        newPc();
        const User me = savedFamilyUser(QStringLiteral("namer"));
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        const QString before = headerText(*shell, QStringLiteral("sideHeaderName"));

        DialogAnswers dialogs(answer);
        shell->openAccountMenu()->findChild<QAction *>(QStringLiteral("editNameAction"))->trigger();
        // One dialog is asked, with cancel and save buttons.
        QCOMPARE(dialogs.asked, QStringList{QStringLiteral("프로필 이름 수정")});
        QCOMPARE(dialogs.lastButtons, (QStringList{QStringLiteral("취소"), QStringLiteral("저장")}));

        // Blank or cancelled answers leave the header as it was and show no success toast.
        if (storedName.isEmpty()) {
            QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderName")), before);
            QVERIFY(!TavloToast::history().contains(QStringLiteral("프로필 이름을 수정했어요.")));
            return;
        }
        QTRY_VERIFY(TavloToast::history().contains(QStringLiteral("프로필 이름을 수정했어요.")));
        QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderName")), storedName);
        // Read back through the admin client, so the backend itself holds the trimmed name.
        const auto row = await(m_admin->from(QStringLiteral("profiles"))
                                   .select(QStringLiteral("display_name"))
                                   .eq(QStringLiteral("user_id"), me.id)
                                   .maybeSingle());
        QVERIFY(row);
        QCOMPARE(row->value(QStringLiteral("display_name")).toString(), storedName);
    }

    // A stored avatar path becomes a signed address whose image the header shows; an address that
    // gives no image leaves the letter.
    void headerAvatar_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored in the avatars bucket") << true;
        QTest::newRow("address without an image") << false;
    }

    void headerAvatar()
    {
        QFETCH(bool, stored);
        newPc();
        const User me = savedFamilyUser(QStringLiteral("avatar"));
        // Default case: a signed address under the backend that points at no stored object.
        QString avatar = m_cloud.backendUrl() + QStringLiteral("/storage/v1/object/sign/avatars/missing.png?token=x");
        if (stored) {
            QImage image(12, 12, QImage::Format_RGB32);
            image.fill(QColor(20, 160, 90));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            // Stored case: a 12×12 PNG uploaded under the user's id, and the profile keeps this
            // bucket path instead of a full address.
            avatar = me.id + QStringLiteral("/face.png");
            const BackendHttpReply reply =
                await(m_admin->send(QByteArrayLiteral("POST"), QStringLiteral("/storage/v1/object/avatars/") + avatar,
                                    QString(), {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("image/png")}},
                                    png));
            // Any 2xx status counts as uploaded; otherwise the status is shown.
            QVERIFY2(reply.status / 100 == 2, qPrintable(QString::number(reply.status)));
        }
        // Upserted on user_id with a padded name, so the header must trim it.
        await(m_admin->from(QStringLiteral("profiles"))
                  .upsert(QJsonObject{{QStringLiteral("user_id"), me.id},
                                      {QStringLiteral("display_name"), QStringLiteral(" 하늘 ")},
                                      {QStringLiteral("avatar_url"), avatar}},
                          QStringLiteral("user_id"))
                  .execute());

        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderName")), QStringLiteral("하늘"));
        const QString shown = shell->controller()->avatarUrl();
        auto *view = shell->findChild<TavloAvatarView *>(QStringLiteral("sideHeaderAvatar"));
        QVERIFY(view);
        QCOMPARE(view->url(), shown);
        // The letter is the first character of the trimmed name.
        QCOMPARE(view->letter(), QStringLiteral("하"));
        if (stored) {
            // The bucket path is turned into a signed address on the backend, which both the view
            // and the vault keep.
            QVERIFY2(shown.startsWith(m_cloud.backendUrl()) && shown.contains(QStringLiteral("/object/sign/avatars/")),
                     qPrintable(shown));
            QTRY_VERIFY(view->hasImage());
            QCOMPARE(vaultAccounts().first().avatarUrl, shown);
        } else {
            // A full address passes through unchanged.
            QCOMPARE(shown, avatar);
            // The load fails; the letter stays.
            QTRY_VERIFY(!view->loading());
            QVERIFY(!view->hasImage());
        }
        QCOMPARE(vaultAccounts().first().displayName, QStringLiteral("하늘"));
    }

    // The header takes the profile row's name, then the membership's name.
    void headerNameSources()
    {
        newPc();
        User me = signUp(QStringLiteral("named"));
        me.familyId = newFamilyByAdmin(QStringLiteral("이름 가족"));
        // The membership carries a padded name and the user has no profile row, so the header must
        // fall back to it.
        await(m_admin->from(QStringLiteral("family_members"))
                  .insert(QJsonObject{{QStringLiteral("family_id"), me.familyId},
                                      {QStringLiteral("user_id"), me.id},
                                      {QStringLiteral("role"), QStringLiteral("member")},
                                      {QStringLiteral("name"), QStringLiteral("  막내  ")}})
                  .execute());
        PcLog::Capture log;
        auto shell = openShell(me.familyId, log);
        QVERIFY(shell);
        QCOMPARE(headerText(*shell, QStringLiteral("sideHeaderName")), QStringLiteral("막내"));
        // The vault keeps the same trimmed name the header shows.
        QCOMPARE(vaultAccounts().first().displayName, QStringLiteral("막내"));
    }
};

int main(int argc, char **argv)
{
    // Widgets need a QApplication before the test object creates any.
    QApplication app(argc, argv);
    // The theme is applied before any shell is built, so every test sees the same styling.
    TavloTheme::apply(app);
    TestTavloTabShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_tab_shell.moc"
