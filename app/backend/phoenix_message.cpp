/*
 * Converts Phoenix channel messages to and from JSON text. On output a message becomes a compact
 * object, with empty refs written as null. On input both the object layout and the five-element
 * array layout are accepted, and numeric refs are turned into text, so refs compare as strings on
 * both sides.
 */
#include "backend/phoenix_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

QJsonValue refValue(const QString &ref)
{
    // An empty ref is written as null rather than "", so the server sees no ref at all.
    return ref.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref);
}

// Refs are strings, but a server may send counters as numbers.
QString refText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    return {};
}

} // namespace

QByteArray PhoenixMessage::encode() const
{
    const QJsonObject object{
        {QStringLiteral("topic"), topic},
        {QStringLiteral("event"), event},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("ref"), refValue(ref)},
        {QStringLiteral("join_ref"), refValue(joinRef)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PhoenixMessage> PhoenixMessage::decode(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Invalid JSON yields nothing rather than a message with empty fields.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    PhoenixMessage message;
    if (document.isObject()) {
        const QJsonObject object = document.object();
        message.topic = object.value(QStringLiteral("topic")).toString();
        message.event = object.value(QStringLiteral("event")).toString();
        message.payload = object.value(QStringLiteral("payload")).toObject();
        message.ref = refText(object.value(QStringLiteral("ref")));
        message.joinRef = refText(object.value(QStringLiteral("join_ref")));
    } else if (document.isArray() && document.array().size() == 5) {
        const QJsonArray array = document.array();
        message.joinRef = refText(array.at(0));
        message.ref = refText(array.at(1));
        message.topic = array.at(2).toString();
        message.event = array.at(3).toString();
        message.payload = array.at(4).toObject();
    } else {
        return std::nullopt;
    }
    // Both layouts end here, and a message without a topic or event cannot be routed, so it is
    // dropped like unparsable text.
    if (message.topic.isEmpty() || message.event.isEmpty())
        return std::nullopt;
    return message;
}

PhoenixMessage PhoenixMessage::heartbeat(const QString &ref)
{
    // Heartbeats go to the reserved "phoenix" topic with no join_ref, which encode writes as null.
    return PhoenixMessage{QStringLiteral("phoenix"), QStringLiteral("heartbeat"), QJsonObject{}, ref, QString()};
}
