/*
 * Tests three stores: a settings store backed by a file, an in-memory secure store, and a keychain
 * store that talks to the session's Secret Service. Each slot writes a value, reads it back and
 * removes it. The secure stores' read, write and remove are coroutine tasks, and QCoro::waitFor
 * drives each one to completion so every check runs in order. m_env supplies the settings file
 * path and the keychain service names.
 */
#include "core/pc_error.h"
#include "core/pc_keychain_secure_store.h"
#include "core/pc_settings_store.h"

#include "pc_memory_secure_store.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QTest>

class TestStores : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;

private slots:
    // The inner block destroys the first store before the file is reopened, so the value must have
    // reached the file and not only the object's memory.
    void settingsPersistAcrossInstances()
    {
        {
            PcSettingsStore store(m_env.settingsFile());
            QVERIFY(!store.contains(QStringLiteral("tavlo_pc_server_key")));
            // A key that was never written reads as an empty QString rather than as an error.
            QCOMPARE(store.value(QStringLiteral("tavlo_pc_server_key")), QString());
            store.setValue(QStringLiteral("tavlo_pc_server_key"), QStringLiteral("pc-01"));
        }
        PcSettingsStore reopened(m_env.settingsFile());
        QCOMPARE(reopened.value(QStringLiteral("tavlo_pc_server_key")), QStringLiteral("pc-01"));
        QCOMPARE(reopened.filePath(), m_env.settingsFile());
        reopened.remove(QStringLiteral("tavlo_pc_server_key"));
        // A new instance is built after remove, so the test checks that the removal was written to
        // the file.
        QVERIFY(!PcSettingsStore(m_env.settingsFile()).contains(QStringLiteral("tavlo_pc_server_key")));
    }

    void memoryStoreBehavesLikeAStore()
    {
        PcMemorySecureStore store;
        // Reading a key the store has never seen gives an empty string, the same result as after
        // remove.
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("k"))), QString());
        QCoro::waitFor(store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("k"))), QStringLiteral("v"));
        QCoro::waitFor(store.remove(QStringLiteral("k")));
        QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("k"))), QString());
    }

    // Talks to the real Secret Service of the session (scripts/with-keyring provides one).
    void keychainRoundTrip()
    {
        // QFAIL fails the test when no session bus address is set; it is not skipped.
        if (QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            QFAIL("no D-Bus session: run the tests through scripts/with-keyring");
        PcKeychainSecureStore store(TestEnvironment::uniqueKeychainService());
        const QString key = QStringLiteral("tavlo_pc_saved_accounts_v1");
        // The value holds non-ASCII text and escaped JSON quotes, so the round trip checks that
        // the text comes back unchanged.
        const QString value = QStringLiteral("[{\"email\":\"엄마@example.com\",\"refresh\":\"r-1\"}]");

        // The service name is fresh, so the entry starts absent and reads as empty.
        QCOMPARE(QCoro::waitFor(store.read(key)), QString());
        QCoro::waitFor(store.write(key, value));
        QCOMPARE(QCoro::waitFor(store.read(key)), value);

        // Another store object with the same service sees the same entry; another service does not.
        PcKeychainSecureStore sameService(store.serviceName());
        QCOMPARE(QCoro::waitFor(sameService.read(key)), value);
        // This relies on uniqueKeychainService returning a different name on each call; otherwise
        // this read would see the value.
        PcKeychainSecureStore otherService(TestEnvironment::uniqueKeychainService());
        QCOMPARE(QCoro::waitFor(otherService.read(key)), QString());

        // A second write to the same key replaces the first value; it does not add a second entry.
        QCoro::waitFor(store.write(key, QStringLiteral("second")));
        QCOMPARE(QCoro::waitFor(store.read(key)), QStringLiteral("second"));
        QCoro::waitFor(store.remove(key));
        QCOMPARE(QCoro::waitFor(store.read(key)), QString());
        QCoro::waitFor(store.remove(key)); // removing an absent entry is not an error
    }
};

QTEST_GUILESS_MAIN(TestStores)
#include "test_stores.moc"
