#pragma once

#include <QWidget>

// The "설정" page. Nothing can be set here yet; it says what the page will hold.
class SettingsTab : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsTab(QWidget *parent = nullptr);
};
