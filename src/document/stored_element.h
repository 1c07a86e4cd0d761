#pragma once

#include "values/element_annotation.h"
#include "values/canvas_paste_origin.h"
#include "values/element_provenance.h"
#include "values/note_style.h"
#include "values/font_element_data.h"
#include "values/inbox_capture.h"
#include "values/image_crop.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>
#include <variant>

namespace quorvel {

struct CanvasElement;

// The stored JSON form of a CanvasElement: the payload of a board
// database's element rows and change log, of AI change records and of the
// transfer journal. Media are referenced by SHA-256 name, never embedded.
// Texts are held in NFC and numbers without -0 whenever a record is built
// (by the codec or by decoding), and every writer normalises again, so
// equal records always encode to identical bytes.
struct StoredElement {
    struct StoredSwatch {
        QUuid id;
        double red = 0;
        double green = 0;
        double blue = 0;

        friend bool operator==(const StoredSwatch& a, const StoredSwatch& b) = default;
    };

    // One case per kind; payload members are the positions "_0", "_1", ...
    struct StoredKind {
        enum class Case { Font, Note, Palette, Image, Video, Link };

        struct Note {
            QString text; // _0
        };
        struct Palette {
            QString name;                // _0
            QList<StoredSwatch> swatches; // _1
        };
        struct Image {
            QUuid assetID;      // _0
            QString hash;       // _1
            double pixelWidth = 0;  // _2
            double pixelHeight = 0; // _3
        };
        struct Video {
            QUuid assetID;          // _0
            QString hash;           // _1
            double pixelWidth = 0;  // _2
            double pixelHeight = 0; // _3
            double duration = 0;    // _4
            QString filename;       // _5
            std::optional<QString> posterHash; // _6
        };
        struct Link {
            QString url;                        // _0, absolute text
            QString title;                      // _1
            std::optional<QString> subtitle;    // _2
            QString siteName;                   // _3
            std::optional<QString> faviconHash; // _4
            std::optional<QString> imageHash;   // _5
            std::optional<QString> imageAlt;    // _6
        };

        std::variant<FontElementData, Note, Palette, Image, Video, Link> payload;

        Case kindCase() const { return static_cast<Case>(payload.index()); }
        static QString name(Case which); // "font", "note", ...

        QJsonObject toJson() const;                           // throws JsonEncodingError
        static StoredKind fromJson(const QJsonValue& value);  // throws StoredDecodingError

        friend bool operator==(const StoredKind& a, const StoredKind& b);
    };

    QUuid id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;
    qint64 zIndex = 0;
    StoredKind kind{StoredKind::Note{}};
    std::optional<NoteStyle> noteStyle;
    std::optional<QString> originalFilename;
    std::optional<CanvasPasteOrigin> pasteOrigin;
    std::optional<QList<ElementAnnotation>> annotations;
    std::optional<InboxCapture> capture;
    std::optional<QStringList> labels;
    std::optional<ElementProvenance> provenance;
    std::optional<ImageCrop> imageCrop;

    QJsonObject toJson() const;  // throws JsonEncodingError (a number that is not finite)
    QByteArray encoded() const;  // compact, sorted; throws JsonEncodingError
    static StoredElement fromJson(const QJsonValue& value);  // throws StoredDecodingError
    static StoredElement decode(const QByteArray& bytes);    // throws StoredDecodingError

    // Maps an asset name to the file where it lies.
    using AssetLocator = std::function<QUrl(const QString& name)>;

    // The element this record describes, or nothing when the record breaks a
    // bound of the element model. Invalid labels are emptied and an invalid
    // provenance dropped instead. Opens no file.
    std::optional<CanvasElement> canvasElement(const AssetLocator& assetURL) const;

    // The asset names this record needs.
    QSet<QString> referencedAssets() const;

    friend bool operator==(const StoredElement& a, const StoredElement& b);
};

} // namespace quorvel
