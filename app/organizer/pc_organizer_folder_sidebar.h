#pragma once

#include <QFrame>
#include <QPointer>
#include <QStringList>

class PcMediaOrganizerController;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The organizer's left column (236 wide): "등록 폴더" with the clear-all and add-from-parent
// buttons, the drop strip while something is dragged over the page, one row per registered
// folder (icon, name, count or "읽는 중 · n개", "목록에서 빼기"), the hint when there is none and
// "폴더 추가" at the bottom.
class PcOrganizerFolderSidebar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 236;

    explicit PcOrganizerFolderSidebar(PcMediaOrganizerController *controller, QWidget *parent = nullptr);

    static QString countText(int count, bool scanning);
    static QString folderName(const QString &path);
    static QString hintText() { return QStringLiteral("상위 폴더 하나만 고르면\n영상 폴더가 묶음으로 등록돼요."); }
    static QString dropText() { return QStringLiteral("선택한 폴더를 여기에 놓으세요."); }

    // The row widget of a registered folder (tests click it), null when absent.
    QWidget *rowFor(const QString &folder) const;

public slots:
    void refresh();

signals:
    void pickFolderRequested();
    void activateRequested(const QString &folder);
    void removeRequested(const QString &folder);
    void clearRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuildRows();

    QPointer<PcMediaOrganizerController> m_controller;
    QToolButton *m_clearAll = nullptr;
    QLabel *m_dropStrip = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_rowsHolder = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QStringList m_shownFolders;
    QString m_shownActive;
    // The drop look shown now (-1 before the first refresh): a style sheet is set only when it changes,
    // since setting one restyles the sidebar and every row in it.
    int m_shownDragging = -1;
};
