#pragma once

#include <QPointer>
#include <QWidget>

class PcCountChip;
class PcMediaOrganizerController;
class QGridLayout;
class QLabel;
class QPushButton;

// Above the organizer grid: the active folder, the counts, the "업로드 완료 포함" filter and the
// selection and folder buttons with their enable rules. One row from 860 pixels of width; below
// that the buttons wrap under the folder line.
class PcOrganizerHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kOneRowFrom = 860;

    explicit PcOrganizerHeader(PcMediaOrganizerController *controller, QWidget *parent = nullptr);

    static QString folderText(const QString &activeFolder);
    bool isOneRow() const { return m_oneRow; }

public slots:
    void refresh();

signals:
    void pickFolderRequested();
    void rescanRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _arrange(bool oneRow);

    QPointer<PcMediaOrganizerController> m_controller;
    QGridLayout *m_grid = nullptr;
    QWidget *m_folderBlock = nullptr;
    QWidget *m_actionBlock = nullptr;
    QLabel *m_path = nullptr;
    PcCountChip *m_newChip = nullptr;
    PcCountChip *m_uploadedChip = nullptr;
    PcCountChip *m_selectedChip = nullptr;
    QPushButton *m_filter = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_pick = nullptr;
    bool m_oneRow = true;
};
