#pragma once

#include "values/link_card_data.h"

#include <QFont>
#include <QObject>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QUrl>

#include <functional>
#include <optional>

namespace quorvel {

class CardPictureSource;

// The interface font at a pixel size, for text drawn inside cards.
QFont cardFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// The card of an ordinary web link: preview picture with an Open button,
// then site icon and name, the title and, after a failed fetch, a Retry row.
// Geometry in view points relative to the card's top-left corner.
struct LinkCardLayout {
    QRectF picture;
    QRectF openButton;
    QRectF header;
    QRectF title;
    std::optional<QRectF> retryButton;
    std::optional<QRectF> failureText;

    static LinkCardLayout make(const LinkCardData& link, QSizeF cardSize, double zoom);
};

class LinkCardPainter {
public:
    static void paint(QPainter& painter, const QRectF& rect, const LinkCardData& link, double zoom,
        CardPictureSource& pictures);

    // Cache keys of the decoded picture and icon: SHA-256 of the bytes (or the
    // stored file's name), so two sites never share an entry.
    static QString pictureKey(const LinkCardData& link);
    static QString iconKey(const LinkCardData& link);
    static constexpr int pictureMaximumPixels = 1024;
    static constexpr int iconMaximumPixels = 64;
};

// Opens a web address in the user's browser, only after checking again that
// it is http or https with a host: link cards also come from packages,
// pastes and AI tools, and the desktop's handler would run whatever is
// registered for other schemes. Answers whether it asked the desktop;
// `failed` runs later, in `context`, when no application on the desktop
// could open it.
bool openWebLink(const QUrl& url, QObject* context = nullptr, std::function<void()> failed = {});
// What a person reads when no application opened `url`.
QString webLinkFailureMessage(const QUrl& url);
// The check alone.
bool isOpenableWebLink(const QUrl& url);

} // namespace quorvel
