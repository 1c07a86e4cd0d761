#include "inbox/inbox_composer_rules.h"

#include "inbox/inbox_capture_service.h"
#include "media/pasteboard.h"

#include <QLocale>
#include <QMimeData>
#include <QUuid>

namespace quorvel {

qsizetype InboxComposerRules::byteCount(const QString& text)
{
    return text.toUtf8().size();
}

QString InboxComposerRules::counterText(const QString& text)
{
    const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(byteCount(text)) + QStringLiteral(" / ") + grouping.toString(kByteLimit)
        + QStringLiteral(" bytes");
}

bool InboxComposerRules::canSave(const QString& text)
{
    return !text.trimmed().isEmpty() && byteCount(text) <= kByteLimit;
}

bool InboxComposerRules::save(const QString& text, InboxCaptureService& capture)
{
    // A clipboard of its own, named uniquely, that lives only for this save:
    // the capture reads it before it returns.
    MemoryPasteboard pasteboard(QStringLiteral("composer-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    pasteboard.write(std::move(data));
    return capture.capture(pasteboard);
}

} // namespace quorvel
