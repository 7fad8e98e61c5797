#include "core/pc_coroutine.h"
#include "core/pc_log.h"

#include "test_await.h"

#include <QCoroSignal>
#include <QObject>
#include <QTest>

#include <memory>

namespace {

// A wait that ends when the test says so.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open(int value) { emit opened(value); }
signals:
    void opened(int value);
};

QCoro::Task<int> waitFor(Gate &gate)
{
    const int value = co_await qCoro(&gate, &Gate::opened);
    co_return value;
}

QCoro::Task<int> failAfter(Gate &gate)
{
    co_await qCoro(&gate, &Gate::opened);
    throw PcError(QStringLiteral("the wait broke"));
}

// A member coroutine that writes its member after the wait, as screens and controllers do.
class Owner : public QObject
{
    Q_OBJECT
public:
    int member = 0;
    bool reachedEnd = false;

    QCoro::Task<void> load(Gate &gate, bool failing)
    {
        auto wait = failing ? failAfter(gate) : waitFor(gate);
        const int value = co_await pcGuarded(this, std::move(wait));
        member = value;
        reachedEnd = true;
    }
};

} // namespace

class TestPcCoroutine : public QObject
{
    Q_OBJECT

private slots:
    void guardedPassesResultsAndErrorsWhileTheOwnerLives_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("result") << false << QString();
        QTest::newRow("error") << true << QStringLiteral("the wait broke");
    }
    void guardedPassesResultsAndErrorsWhileTheOwnerLives()
    {
        QFETCH(bool, failing);
        QFETCH(QString, expectedError);
        Gate gate;
        Owner owner;
        auto task = owner.load(gate, failing);
        gate.open(7);
        QString error;
        try {
            TestAwait::await(std::move(task));
        } catch (const PcError &caught) {
            error = caught.message();
            QVERIFY(!dynamic_cast<const PcCancelled *>(&caught));
        }
        QCOMPARE(error, expectedError);
        QCOMPARE(owner.reachedEnd, !failing);
        QCOMPARE(owner.member, failing ? 0 : 7);
    }

    // The owner is deleted during the wait: the coroutine ends with PcCancelled before it touches
    // the deleted object, also when the awaited task failed.
    void guardedEndsWhenTheOwnerDied_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("result") << false;
        QTest::newRow("error") << true;
    }
    void guardedEndsWhenTheOwnerDied()
    {
        QFETCH(bool, failing);
        Gate gate;
        auto owner = std::make_unique<Owner>();
        auto task = owner->load(gate, failing);
        owner.reset();
        gate.open(7);
        QVERIFY_THROWS_EXCEPTION(PcCancelled, TestAwait::await(std::move(task)));
    }

    void detachLogsEscapedErrorsAndDropsCancellation()
    {
        PcLog::Capture capture;
        Gate gate;
        pcDetach(failAfter(gate), QStringLiteral("TEST DETACHED"));
        auto owner = std::make_unique<Owner>();
        pcDetach(owner->load(gate, false), QStringLiteral("TEST OWNER GONE"));
        Gate finishing;
        pcDetach(waitFor(finishing), QStringLiteral("TEST RESULT"));
        owner.reset();
        gate.open(1);
        finishing.open(2);
        QTRY_VERIFY(capture.contains(QStringLiteral("TEST DETACHED FAIL: the wait broke")));
        QVERIFY(!capture.contains(QStringLiteral("TEST OWNER GONE")));
        QVERIFY(!capture.contains(QStringLiteral("TEST RESULT")));
    }
};

QTEST_GUILESS_MAIN(TestPcCoroutine)
#include "test_pc_coroutine.moc"
