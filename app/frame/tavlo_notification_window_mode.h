#pragma once

#include <QObject>

// Whether the window is docked as the small notification window. One process-wide flag, initially
// false; the title bar is its only writer, the frame switches its content page on `changed`.
class TavloNotificationWindowMode : public QObject
{
    Q_OBJECT
public:
    static TavloNotificationWindowMode &instance();

    bool value() const { return m_value; }
    // Emits `changed` only when the value differs.
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    explicit TavloNotificationWindowMode(QObject *parent = nullptr);
    bool m_value = false;
};

// The process-wide flag under its shared name.
inline TavloNotificationWindowMode &kTavloNotificationWindowMode()
{
    return TavloNotificationWindowMode::instance();
}
