#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// One Phoenix channel message: {topic, event, payload, ref, join_ref}. An empty ref or join_ref
// stands for null on the wire.
struct PhoenixMessage
{
    QString topic;
    QString event;
    QJsonObject payload;
    QString ref;
    QString joinRef;

    // Protocol 1.0.0: a JSON object.
    QByteArray encode() const;
    // Accepts the 1.0.0 object form and the 2.0.0 array form [join_ref, ref, topic, event, payload];
    // nothing for text that is neither.
    static std::optional<PhoenixMessage> decode(const QByteArray &text);

    static PhoenixMessage heartbeat(const QString &ref);

    bool operator==(const PhoenixMessage &other) const = default;
};
