#pragma once

#include <QLabel>

// A rounded chip reading a label, a space and a number ("새 영상 12").
class PcCountChip : public QLabel
{
    Q_OBJECT
public:
    PcCountChip(const QString &label, const QString &colour, QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    static QString chipText(const QString &label, int count);

private:
    QString m_label;
    int m_count = -1;
};
