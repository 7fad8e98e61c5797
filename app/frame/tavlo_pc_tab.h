#pragma once

#include <QList>
#include <QMetaType>

// The tab shell's pages; the order is also the page index.
enum class TavloPcTab { cloud = 0, upload = 1, server = 2, editor = 3, backup = 4, settings = 5 };

inline constexpr int kTavloPcTabCount = 6;

inline QList<TavloPcTab> allTavloPcTabs()
{
    return {TavloPcTab::cloud, TavloPcTab::upload, TavloPcTab::server,
            TavloPcTab::editor, TavloPcTab::backup, TavloPcTab::settings};
}

Q_DECLARE_METATYPE(TavloPcTab)
