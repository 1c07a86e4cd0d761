/*
 * Gives each test a document wired to a commit counter and to settings in a temporary folder, plus
 * builders for the elements on it. A test builds elements, hands them to open(), edits through the
 * returned reference and then checks the outcome with expectOneStep() or expectNothing(). Both
 * checks rely on the empty history and zeroed counter that open() leaves, so they describe
 * everything done since that call. Builders use fixed sizes, and image and video assets get a new
 * id on each call, so keep a built element to compare with it later.
 */
#pragma once

// A board document attached to a board, with a registry stand-in that counts
// commits, and builders for elements of every kind.

#include "canvas_document_support.h"
#include "document/board_collaborators.h"
#include "document/canvas_document.h"
#include "platform/user_defaults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <memory>

namespace quorvel::testing {

class CountingCommitter : public DocumentCommitter {
public:
    // Undo and redo are counted as well as edits, so read the count before calling a helper that
    // undoes.
    void commit(CanvasDocument&) override { ++commits; }
    int commits = 0;
};

inline CanvasElement makeElement(const CanvasElementKind& kind, QPointF position, QSizeF size, qint64 z = 1)
{
    return CanvasElement(position, size, z, kind);
}

inline CanvasElement noteAt(const QString& text, QPointF position, qint64 z = 1)
{
    // 120 x 60 is not what the text needs; a test that depends on the real extent has to set it
    // from NoteTextLayout.
    return makeElement(CanvasElementKind::note(text), position, QSizeF(120, 60), z);
}

inline CanvasElement paletteAt(QPointF position, QSizeF size = {208, 176}, qint64 z = 1)
{
    return makeElement(CanvasElementKind::palette(PaletteData::make("Palette", {Color{1, 0, 0, 1}, Color{0, 0, 1, 1}})),
                       position, size, z);
}

inline CanvasImageAsset sizedImageAsset(QSizeF pixelSize)
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    // Not a decodable picture. The pixel size is simply stated, so it can be set to anything a
    // test needs.
    asset.data = QByteArray("image bytes");
    asset.pixelSize = pixelSize;
    return asset;
}

inline CanvasElement imageAt(QPointF position, QSizeF size, QSizeF pixelSize, qint64 z = 1)
{
    return makeElement(CanvasElementKind::image(sizedImageAsset(pixelSize)), position, size, z);
}

inline CanvasVideoAsset videoAsset(QSizeF pixelSize)
{
    CanvasVideoAsset asset;
    asset.id = QUuid::createUuid();
    // Only names a path; no such file is created here.
    asset.fileURL = QUrl::fromLocalFile("/tmp/clip.mov");
    asset.pixelSize = pixelSize;
    asset.duration = 12;
    asset.filename = "clip.mov";
    return asset;
}

inline CanvasElement videoAt(QPointF position, QSizeF size, QSizeF pixelSize = {1920, 1080}, qint64 z = 1)
{
    return makeElement(CanvasElementKind::video(videoAsset(pixelSize)), position, size, z);
}

inline CanvasElement linkAt(const QString& url, QPointF position, qint64 z = 1)
{
    return makeElement(CanvasElementKind::link(LinkCardData::forURL(QUrl(url))), position, QSizeF(320, 224), z);
}

inline FontFace fontFace(const QString& family, const QString& style, const QByteArray& fileBytes)
{
    FontFace face;
    // The hash follows from the bytes alone, so equal bytes give the same face hash.
    face.hash = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
    face.family = family;
    face.style = style;
    face.postScriptName = family + "-" + style;
    face.version = "Version 1.000";
    face.vendor = QString("Foundry");
    face.mime = "font/ttf";
    return face;
}

inline FontElementData fontData(const QString& family, const QString& style = "Regular")
{
    // Deriving the bytes from the names gives different fonts different hashes without real font
    // files.
    const QByteArray bytes = (family + style).toUtf8();
    const FontFace face = fontFace(family, style, bytes);
    FontElementData data = FontElementData::make(family, {face}, std::nullopt, "fileMetadata");
    data.settings.faceID = face.id();
    // Files are keyed by the hash of their face, so both must come from the same bytes.
    data.files.insert(face.hash, bytes);
    return data;
}

inline CanvasElement fontAt(QPointF position, qint64 z = 1)
{
    return makeElement(CanvasElementKind::font(fontData("Inter")), position, QSizeF(360, 260), z);
}



class EditingFixture : public ::testing::Test {
protected:
    // An attached document over `elements` with an empty history.
    CanvasDocument& open(const QList<CanvasElement>& elements = {})
    {
        BoardCollaborators collaborators;
        collaborators.registry = &committer;
        collaborators.userDefaults = &defaults;
        // Replaces any document opened before, so references into the earlier one end here.
        document = std::make_unique<CanvasDocument>(elements, collaborators);
        document->attach(QUuid::createUuid());
        // Zeroed last, so that whatever setup commits is not counted against the test.
        committer.commits = 0;
        return *document;
    }

    // The last call made exactly one undo step over an empty history: undo
    // brings back `before` and leaves nothing more to undo; redo brings the
    // edited state back.
    void expectOneStep(const QList<CanvasElement>& before)
    {
        // Held as a copy, because the undo below changes the document's own list.
        const QList<CanvasElement> after = document->elements();
        ASSERT_TRUE(document->canUndo());
        document->undo();
        EXPECT_EQ(document->elements(), before);
        EXPECT_FALSE(document->canUndo()) << "more than one step";
        document->redo();
        EXPECT_EQ(document->elements(), after);
    }

    // The last call changed nothing: no commit and no step.
    void expectNothing(const QList<CanvasElement>& before)
    {
        EXPECT_EQ(document->elements(), before);
        EXPECT_EQ(committer.commits, 0);
        EXPECT_FALSE(document->canUndo());
    }

    // The order matters: the settings need the folder, and the document holds plain pointers to
    // the settings and the committer. Members are destroyed in reverse, so the document goes
    // first, while both still exist.
    TempFolder folder;
    UserDefaults defaults { folder.file("defaults.ini") };
    CountingCommitter committer;
    std::unique_ptr<CanvasDocument> document;
};

} // namespace quorvel::testing
