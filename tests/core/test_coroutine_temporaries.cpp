// check_coawait_temporaries: reproducer (this file builds the broken shapes on purpose)
// Which temporaries inside a `co_await` expression GCC 12 mishandles with QCoro 0.8. Each row
// builds one kind of temporary inside the awaited expression and counts constructions and
// destructions of a tracked value (or, for shapes that crash, runs in a child process). The rule
// in the README and tests/coroutines/check_coawait_temporaries.py follow from the rows marked
// broken; every other shape is safe to write in one line.
#include "test_await.h"

#include <QCoroTimer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_constructed = 0;
int g_destroyed = 0;

struct Tracked
{
    int value = 1;
    Tracked() { ++g_constructed; }
    Tracked(const Tracked &other)
        : value(other.value)
    {
        ++g_constructed;
    }
    Tracked(Tracked &&other) noexcept
        : value(other.value)
    {
        ++g_constructed;
    }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { ++g_destroyed; }
};

// An aggregate: a braced temporary of it is built member by member in place.
struct Holder
{
    Tracked tracked;
    QCoro::Task<int> run() const;
    Holder &self() { return *this; }
    Holder &eq(const QString &) { return *this; }
};

Holder makeHolder()
{
    return Holder{};
}

Tracked g_kept;

QCoro::Task<void> suspendOnce()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
}

QCoro::Task<int> byValue(Tracked tracked)
{
    co_await suspendOnce();
    co_return tracked.value;
}

QCoro::Task<int> byReference(const Tracked &tracked)
{
    const int value = tracked.value;
    co_await suspendOnce();
    co_return value;
}

QCoro::Task<int> byFunction(std::function<int()> function)
{
    co_await suspendOnce();
    co_return function();
}

template <typename F> QCoro::Task<int> byCallable(const F &callable)
{
    const int value = callable();
    co_await suspendOnce();
    co_return value;
}

QCoro::Task<int> byString(QString text)
{
    co_await suspendOnce();
    co_return static_cast<int>(text.size());
}

QCoro::Task<int> Holder::run() const
{
    return byReference(tracked);
}

using Shape = QCoro::Task<void> (*)();

// One coroutine per shape, each awaiting its expression in one line.
QCoro::Task<void> taskOnly()
{
    co_await byReference(g_kept);
}
QCoro::Task<void> classArgumentByValue()
{
    co_await byValue(Tracked{});
}
QCoro::Task<void> classArgumentByReference()
{
    co_await byReference(Tracked{});
}
QCoro::Task<void> returnedClassArgument()
{
    co_await byValue(Tracked(g_kept));
}
QCoro::Task<void> stringArguments()
{
    co_await byString(QStringLiteral("a") + QString::number(2));
}
QCoro::Task<void> builderFromAFunction()
{
    co_await makeHolder().self().eq(QStringLiteral("x")).run();
}
QCoro::Task<void> lambdaIntoFunction()
{
    co_await byFunction([kept = Tracked{}] { return kept.value; });
}
QCoro::Task<void> lambdaByReference()
{
    co_await byCallable([kept = Tracked{}] { return kept.value; });
}
QCoro::Task<void> bracedAggregate()
{
    co_await Holder{}.run();
}
QCoro::Task<void> conditionalOfTasks()
{
    co_await (g_kept.value > 0 ? byReference(g_kept) : byReference(g_kept));
}

// A braced initializer list (`f({a, b})`, `QJsonObject{{k, v}}`) inside co_await does not even
// compile on GCC 12 ("array used as initializer"), so the compiler itself enforces that one.

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
constexpr bool kGcc12 = true;
#else
constexpr bool kGcc12 = false;
#endif

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestCoroutineTemporaries : public QObject
{
    Q_OBJECT

private slots:
    void temporariesAreDestroyedOnce_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("brokenOnGcc12");
        QTest::newRow("the task itself") << Shape(taskOnly) << false;
        QTest::newRow("class argument by value") << Shape(classArgumentByValue) << false;
        QTest::newRow("class argument by reference") << Shape(classArgumentByReference) << false;
        QTest::newRow("copied class argument") << Shape(returnedClassArgument) << false;
        QTest::newRow("QString arguments") << Shape(stringArguments) << false;
        QTest::newRow("builder chain from a function result") << Shape(builderFromAFunction) << false;
        QTest::newRow("capturing lambda into std::function") << Shape(lambdaIntoFunction) << true;
        QTest::newRow("capturing lambda by reference") << Shape(lambdaByReference) << true;
        QTest::newRow("braced aggregate temporary") << Shape(bracedAggregate) << true;
    }
    void temporariesAreDestroyedOnce()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, brokenOnGcc12);
        g_constructed = 0;
        g_destroyed = 0;
        TestAwait::await(shape());
        if (brokenOnGcc12 && kGcc12)
            QEXPECT_FAIL("", "GCC 12 destroys this temporary of a co_await expression twice", Continue);
        QCOMPARE(g_destroyed, g_constructed);
    }

    // Crashes outright on GCC 12, so it runs in a child process.
    void conditionalBetweenTasks()
    {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child dies by the signal itself, without QtTest's crash report.
            for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
                std::signal(signal, SIG_DFL);
            TestAwait::await(conditionalOfTasks());
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (kGcc12)
            QEXPECT_FAIL("", "GCC 12 crashes on a conditional between tasks inside co_await", Continue);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

QTEST_GUILESS_MAIN(TestCoroutineTemporaries)
#include "test_coroutine_temporaries.moc"
