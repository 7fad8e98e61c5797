#pragma once

#include <QLayout>
#include <QList>

// Lays its items out in rows, left to right, starting a new row when the next item does not fit
// (the header figures and the filter chips wrap this way). Rows align left or right.
class CloudFlowLayout : public QLayout
{
public:
    explicit CloudFlowLayout(int horizontalSpacing = 8, int verticalSpacing = 8, QWidget *parent = nullptr);
    ~CloudFlowLayout() override;

    void setRowAlignment(Qt::Alignment alignment);
    Qt::Alignment rowAlignment() const { return m_rowAlignment; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int _layout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
    Qt::Alignment m_rowAlignment = Qt::AlignLeft;
};
