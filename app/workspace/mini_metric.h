#pragma once

#include <QFrame>

class QLabel;

// One of the small figure boxes under the preview: a caption and its value.
class MiniMetric : public QFrame
{
    Q_OBJECT
public:
    MiniMetric(const QString &objectName, const QString &caption, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString value() const;

private:
    QLabel *m_value = nullptr;
};
