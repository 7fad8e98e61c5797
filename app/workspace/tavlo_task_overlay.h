#pragma once

#include "workspace/pc_task_overlay_state.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The full-window progress card drawn while a long cloud task runs: the window dimmed, a card
// with the title, the message, the overall bar with counts, the current file's bar and an
// optional stop button. Put it on a window widget; it covers that widget whole.
class TavloTaskOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxCardWidth = 470;
    static constexpr double kDimOpacity = 0.46;

    struct Params
    {
        bool visible = false;
        QString title;
        QString message;
        int done = 0;
        int total = 0;
        QString icon;
        std::optional<QString> stageLabel;
        std::optional<double> stageProgress;
        std::optional<QString> stopLabel;
        std::function<void()> onStop;
    };

    explicit TavloTaskOverlay(QWidget *parent);

    void setParams(Params params);
    // The bus's state with the given icon and stop button.
    void setState(const PcTaskOverlayState &state, const QString &icon = QString(),
                  std::optional<QString> stopLabel = std::nullopt, std::function<void()> onStop = {});
    const Params &params() const { return m_params; }

    static QString titleText(const QString &title);
    static QString hintText();
    static QString messageText(const QString &message);
    // done / total clamped to 0 … 1; nothing (an indeterminate bar) when total is 0 or less.
    static std::optional<double> overallValue(int done, int total);
    static QString countText(int done, int total);
    static QString percentText(int done, int total);
    static QString stageLabelText(const std::optional<QString> &label);
    static QString stagePercentText(double progress);
    static double stageBarValue(double progress);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _refresh();
    void _fitCard();

    Params m_params;
    QFrame *m_card = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_percent = nullptr;
    QWidget *m_stageRow = nullptr;
    QLabel *m_stageLabel = nullptr;
    QLabel *m_stagePercent = nullptr;
    QProgressBar *m_stageBar = nullptr;
    QPushButton *m_stop = nullptr;
};
