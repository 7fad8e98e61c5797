#include "core/pc_work_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

// The pool is created on the first call. The lambda run as a static initialiser configures it
// once, with at least two threads.
QThreadPool &pcWorkPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        pool.setObjectName(QStringLiteral("pcWorkPool"));
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}
