#pragma once

#include <QString>

// What the worker dialog hands over: the PC's name, the worker's login and the server key that
// pairs them.
struct WorkerAccessDraft
{
    QString serverName;
    QString email;
    QString password;
    QString serverKey;

    // The first failed check's text, in the dialog's order; "" when the draft may be sent.
    QString problem() const;
    // Name, e-mail and password trimmed, e-mail lower-cased: what is checked and sent.
    WorkerAccessDraft normalized() const;
};
