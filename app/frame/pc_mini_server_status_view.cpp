/*
 * Turns a snapshot and the overlay into every field of the card: headline, detail, badge, tone and
 * the progress bar. Each field has its own order of precedence: headline and detail put a visible
 * task first, while tone and the bar put a failing row first. Online is judged at the time passed
 * in, which the controller sets to the moment the snapshot was loaded.
 */
#include "frame/pc_mini_server_status_view.h"

#include <QtGlobal>

PcMiniServerStatusView PcMiniServerStatusView::decide(const PcMiniServerSnapshot &snapshot,
                                                      const PcTaskOverlayState &overlay, const QDateTime &now)
{
    PcMiniServerStatusView view;
    view.headline = headlineFor(snapshot, overlay, now);
    view.detail = detailFor(snapshot, overlay, now);
    view.badge = badgeFor(snapshot);
    view.tone = toneFor(snapshot, overlay, now);

    // A failing row wins over a running task here: with failedItems 3 the bar is full and reads
    // "실패 3개 · 오류 작업 확인 필요".
    if (snapshot.isFailing()) {
        view.progressVisible = true;
        view.progressValue = 1;
        view.progressLine = QStringLiteral("실패 ") + QString::number(snapshot.failedItems) +
                            QStringLiteral("개 · 오류 작업 확인 필요");
    } else if (overlay.visible) {
        view.progressVisible = true;
        view.progressValue = overlayProgress(overlay);
        // A blank stage falls back to "현재 작업"; with progress 0.374, done 2 and total 5 the line
        // reads "현재 작업 · 37% · 전체 2 / 5".
        const QString stage = overlay.stage.value_or(QString()).trimmed();
        view.progressLine = (stage.isEmpty() ? QStringLiteral("현재 작업") : stage) + QStringLiteral(" · ") +
                            QString::number(qRound(view.progressValue * 100)) + QStringLiteral("% · 전체 ") +
                            QString::number(overlay.done) + QStringLiteral(" / ") + QString::number(overlay.total);
    }
    // With neither a failing row nor a task, progressVisible stays false and the bar is hidden.
    return view;
}

QString PcMiniServerStatusView::headlineFor(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                                            const QDateTime &now)
{
    // A running task's title hides even a failing row's headline, while toneFor still reports
    // Failing.
    if (overlay.visible)
        return overlay.title;
    if (snapshot.isFailing())
        return QStringLiteral("서버 오류 확인 필요");
    if (snapshot.enabled) {
        if (snapshot.isOnline(now))
            return QStringLiteral("서버 대기중");
        // The default snapshot before the first load is enabled with an empty key, so it reads "서버
        // 미등록"; notRegistered itself is disabled and reaches the last line instead.
        return snapshot.serverKey.isEmpty() ? QStringLiteral("서버 미등록") : QStringLiteral("서버 오프라인");
    }
    return QStringLiteral("서버 참여 OFF");
}

QString PcMiniServerStatusView::detailFor(const PcMiniServerSnapshot &snapshot, const PcTaskOverlayState &overlay,
                                          const QDateTime &now)
{
    if (overlay.visible)
        return overlay.message;
    if (snapshot.isFailing())
        return snapshot.lastError;
    // Checked before the online rule, so a processing row shows its stage even when its heartbeat
    // is stale.
    if (snapshot.isProcessingInDatabase())
        return snapshot.currentStage.isEmpty() ? QStringLiteral("작업 상태 확인 중...") : snapshot.currentStage;
    if (snapshot.isOnline(now))
        return QStringLiteral("새 작업이 들어오면 자동으로 처리합니다.");
    if (!snapshot.serverKey.isEmpty())
        return QStringLiteral("마지막 신호가 끊겼습니다. 앱이 켜져 있는지 확인하세요.");
    return QStringLiteral("서버탭에서 이 PC를 서버로 등록해 주세요.");
}

QString PcMiniServerStatusView::badgeFor(const PcMiniServerSnapshot &snapshot)
{
    const QString name = snapshot.serverName.trimmed();
    // A blank name falls back to the same text as the struct's default serverName.
    return name.isEmpty() ? QStringLiteral("서버 PC") : name;
}

PcMiniServerTone PcMiniServerStatusView::toneFor(const PcMiniServerSnapshot &snapshot,
                                                 const PcTaskOverlayState &overlay, const QDateTime &now)
{
    if (snapshot.isFailing())
        return PcMiniServerTone::Failing;
    if (overlay.visible)
        return PcMiniServerTone::Working;
    // Offline also covers a disabled PC and an unregistered one.
    return snapshot.isOnline(now) ? PcMiniServerTone::Online : PcMiniServerTone::Offline;
}

double PcMiniServerStatusView::overlayProgress(const PcTaskOverlayState &overlay)
{
    // An explicit progress wins over the counts; without it, done 3 of total 4 gives 0.75, and a
    // total of 0 gives 0, which progressIndeterminate shows as a moving bar.
    if (overlay.progress.has_value())
        return qBound(0.0, *overlay.progress, 1.0);
    if (overlay.total > 0)
        return qBound(0.0, double(overlay.done) / double(overlay.total), 1.0);
    return 0;
}

quint32 PcMiniServerStatusView::toneArgb(PcMiniServerTone tone)
{
    switch (tone) {
    case PcMiniServerTone::Failing:
        return 0xFFE53935;
    case PcMiniServerTone::Working:
        return 0xFFF57C00;
    case PcMiniServerTone::Online:
        return 0xFF2E9D5B;
    case PcMiniServerTone::Offline:
        // Offline falls through to the value after the switch.
        break;
    }
    return 0xFF8A8F98;
}
