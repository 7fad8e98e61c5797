#pragma once

#include "cloud/cloud_tab.h"
#include "cloud/cloud_thumbnail_cache.h"

#include "cloud_screen_family.h"
#include "gui_test_support.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QSize>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

// The library page over the local cloud for the screen suites, and what they check it with.
namespace CloudScreenPage {

// A shown page of the family's library, its ledger cache under `supportDir`.
inline std::unique_ptr<CloudTab> open(CloudScreenFamily &family, const LocalCloudFixture &cloud,
                                      const QString &supportDir, QSize size, std::function<void()> openBackup = {},
                                      qint64 thumbnailBytes = CloudThumbnailCache::kDefaultByteLimit)
{
    CloudTabController::Options options;
    options.appSupportDir = supportDir;
    auto made = std::make_unique<CloudTab>(family.client(), family.familyId(), cloud.workerUrl(),
                                           std::move(openBackup), options, thumbnailBytes);
    made->resize(size);
    made->show();
    return made;
}

// No reload runs and the grid holds `rows` entries.
inline void waitLoaded(CloudTab &tab, int rows)
{
    QTRY_VERIFY_WITH_TIMEOUT(!tab.controller().syncing() && tab.gridModel()->rowCount() == rows, 30000);
}

// Saves the widget as "<name>.png" in the screenshot folder.
inline void save(QWidget &widget, const QString &name)
{
    // A width that just crossed a threshold lays out again on the next pass; let it run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(widget.grab().save(GuiTestSupport::screenshotDir() + name + QStringLiteral(".png")));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace CloudScreenPage
