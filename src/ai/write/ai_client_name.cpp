#include "ai/write/ai_client_name.h"

#include <QStringList>

namespace quorvel {

namespace {

// Drops what makes two names look alike on screen but compare different:
// invisible format characters and runs of white space.
QString visibleForm(const QString& name)
{
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control)
            continue;
        kept.append(c);
    }
    return kept.normalized(QString::NormalizationForm_KC).simplified();
}

} // namespace

QString aiClientDisplayName(const std::optional<QString>& name)
{
    static const QString generic = QStringLiteral("AI tool");
    if (!name)
        return generic;
    const QString shown = visibleForm(*name);
    if (shown.isEmpty())
        return generic;
    static const QStringList reserved{QStringLiteral("You"), QStringLiteral("Quorvel"), generic};
    for (const QString& word : reserved) {
        if (shown.compare(word, Qt::CaseInsensitive) == 0)
            return generic;
    }
    return shown;
}

} // namespace quorvel
