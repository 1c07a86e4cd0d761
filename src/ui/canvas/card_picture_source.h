#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

class CanvasImageDecoder;

// Where card paint routines get the pictures that are not image elements: a
// video's poster, a link card's preview picture and site icon. They go
// through the shared image decoder (off the main thread, behind the decode
// gate, in its poster cache), keyed by their content, so equal bytes share
// one entry and different bytes never do. A picture not decoded yet reads
// as absent; `pictureArrived` tells the canvas to draw the cards again.
// Main thread only.
class CardPictureSource : public QObject {
    Q_OBJECT
public:
    explicit CardPictureSource(CanvasImageDecoder& decoder, QObject* parent = nullptr);

    // The picture no larger than about `maximumPixelSize` on its longer side
    // (the decoder's pixel tier), or nothing while it is decoded and when the
    // bytes or the file cannot be decoded. While a picture shown before is
    // decoded at another size, the size shown before stands in (it counts
    // as a miss, so the card is drawn again when the new one arrives).
    std::optional<QImage> picture(const QString& key, const std::optional<QByteArray>& data,
        const std::optional<QUrl>& fileURL, int maximumPixelSize);

    // How many requests found their picture still being decoded: a card
    // painted while this grows is drawn again when the picture arrives.
    quint64 misses() const { return misses_; }
    // A card drawn without something else it waits for (a font specimen):
    // drawn again at the next arrival.
    void countMiss() { ++misses_; }
    bool isDecoding() const { return !pending_.isEmpty(); }

    // The key of a picture given by bytes or a stored file: the file's name
    // (stored assets are named by their SHA-256) or the SHA-256 of the bytes.
    static QString contentKey(const QString& prefix, const std::optional<QByteArray>& data,
        const std::optional<QUrl>& fileURL);

    // The process-wide source the canvas uses, over the shared decoder.
    static CardPictureSource& shared();

Q_SIGNALS:
    void pictureArrived();

private:
    CanvasImageDecoder& decoder_;
    QSet<QString> pending_;
    QSet<QString> failed_;
    // The tier each picture was last shown at.
    QHash<QString, int> shownTiers_;
    quint64 misses_ = 0;
};

} // namespace quorvel
