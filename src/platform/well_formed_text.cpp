/*
 * Repairs UTF-16 text by swapping each lone surrogate for one replacement character, and walks
 * JSON recursively to do the same to its names and strings.
 */
#include "platform/well_formed_text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvel {

QString wellFormedText(const QString& text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        // A valid pair is stepped over whole. With 'a', 0xD800, 'b' the middle unit has no low
        // half after it and is replaced, so the length stays 3.
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

QJsonValue wellFormedJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return wellFormedText(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(wellFormedJson(item));
        return array;
    }
    case QJsonValue::Object: {
        const QJsonObject source = value.toObject();
        QJsonObject object;
        // Names that become equal once repaired share one member, and the later value wins.
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(wellFormedText(it.key()), wellFormedJson(it.value()));
        return object;
    }
    default:
        return value;
    }
}

} // namespace quorvel
