/*
 * Builds two real board packages, files items from one to the other through a
 * ReferenceTransferService and offers checks on the result. The constructor commits and saves both
 * boards through stores of its own, then makes the service over the inherited registry. Later
 * access goes through storeOf, which opens a board in that registry on first use. A test that
 * replaces the registry drops the service first and makes a new one afterwards.
 */
#pragma once

#include "document/stored_element_codec.h"
#include "inbox/reference_transfer_service.h"
#include "metadata/metadata_repository.h"
#include "colour/output/metadata_output.h"
#include "platform/sha256.h"
#include "store/registry_test_fixture.h"

#include <QHash>
#include <QSet>

namespace quorvel::testing {

// Only these four fields are set; whatever else BoardInfo holds keeps its default.
inline BoardInfo infoOf(const BoardLocation& board)
{
    BoardInfo info;
    info.id = board.id;
    info.url = board.url;
    info.title = board.title;
    info.isInbox = board.isInbox;
    return info;
}

inline QSet<QUuid> idsOf(const QList<CanvasElement>& elements)
{
    QSet<QUuid> ids;
    for (const CanvasElement& element : elements)
        ids.insert(element.id);
    return ids;
}

// A Waiting Room holding three images and a destination board with one, both
// real packages under a registry; `service` files between them.
class TransferFixture : public RegistryFixture {
protected:
    TransferFixture()
    {
        // No colour here is used for the destination's image, so a filed item can be told from
        // what was there before.
        inboxElements = {spacedImage(0, 0xff112233, 1), spacedImage(1, 0xff445566, 2), spacedImage(2, 0xff778899, 3)};
        inbox = boardWith(QStringLiteral("Waiting Room"), inboxElements, true);
        destination = boardWith(QStringLiteral("Destination"), {spacedImage(0, 0xffaabbcc, 7)});
        service = makeService();
    }

    // The package is filled through a store opened directly, not through the registry, so the
    // board is not yet open there when this returns.
    BoardLocation boardWith(const QString& name, const QList<CanvasElement>& elements, bool isInbox = false)
    {
        BoardLocation board = createBoard(name, isInbox);
        BoardStore::Options options;
        options.clock = clock;
        std::shared_ptr<BoardStore> store = BoardStore::open(board.url, options);
        store->commit(elements, 1, QUuid::createUuid());
        // A commit alone leaves unsaved changes; the save puts the elements into the package for
        // whoever opens it next.
        store->saveNow();
        return board;
    }

    // The registry must exist when this is called. An empty `afterWrite` is the default and leaves
    // the service without a hook.
    std::unique_ptr<ReferenceTransferService> makeService(std::function<void(const QString&)> afterWrite = {})
    {
        ReferenceTransferService::Options options;
        options.userDefaults = &defaults;
        options.clock = clock;
        options.afterWrite = std::move(afterWrite);
        return std::make_unique<ReferenceTransferService>(*registry, options);
    }

    // Opens the board as a side effect, so a test that needs it closed must make that check before
    // calling this.
    BoardSessionRegistry::StorePtr storeOf(const BoardLocation& board)
    {
        if (!registry->isOpen(board.id))
            open(board);
        return registry->store(board.id);
    }

    QList<CanvasElement> elementsOf(const BoardLocation& board) { return storeOf(board)->loadElements(); }

    // Taken from the elements as built, not from the store, so it still names all three after a
    // move has emptied the Waiting Room.
    QSet<QUuid> inboxIds() const { return idsOf(inboxElements); }

    // One stored result for the first processor job of the element's source
    // in the Waiting Room (or `board`); returns (source id, processor).
    std::pair<QString, QString> storeResult(const CanvasElement& element) { return storeResult(element, inbox); }

    std::pair<QString, QString> storeResult(const CanvasElement& element, const BoardLocation& board)
    {
        auto store = storeOf(board);
        const StoredElement stored = store->storedElements().value(element.id);
        const QString sourceID = MetadataRepository::source(stored).id;
        std::pair<QString, QString> key;
        // The job rows must already exist. A failed assertion leaves only this lambda, and the
        // caller then gets a pair of empty strings.
        store->database()->write([&](Database& db) {
            const auto rows = db.query(QStringLiteral("SELECT processor, signature FROM metadata_jobs WHERE source_id=? ORDER BY processor"), {sourceID});
            ASSERT_FALSE(rows.empty());
            const QString processor = rows.front().text(QStringLiteral("processor"));
            MetadataOutput output;
            output.text.push_back(MetadataText{0, QStringLiteral("carried words"), std::nullopt, std::nullopt, std::nullopt});
            output.extractedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            // Stored under the job's own signature, so that the result belongs to the job marked
            // as succeeded below.
            MetadataRepository::storeOutput(output, sourceID, processor, rows.front().text(QStringLiteral("signature")), db);
            db.execute(QStringLiteral("UPDATE metadata_jobs SET state='succeeded', attempts=2 WHERE source_id=? AND processor=?"),
                       {sourceID, processor});
            key = {sourceID, processor};
        });
        return key;
    }

    // Every asset of the board's live elements is present under its name and
    // hashes to it.
    void expectAssetsVerify(const BoardLocation& board)
    {
        auto store = storeOf(board);
        const auto stored = store->storedElements();
        // A board without elements passes with nothing checked.
        for (const StoredElement& element : stored) {
            for (const QString& hash : element.referencedAssets())
                EXPECT_EQ(sha256HexOfFile(StoredElementCodec::assetPath(store->assetDirectory(), hash)), hash);
        }
    }

    // An empty `ids` means every item of the Waiting Room, so this helper cannot file an empty
    // selection.
    ReferenceTransfer fileNow(bool copy, const QSet<QUuid>& ids = {})
    {
        return awaitResult(service->file(ids.isEmpty() ? inboxIds() : ids, infoOf(inbox), infoOf(destination), copy));
    }

    QList<CanvasElement> inboxElements;
    BoardLocation inbox;
    BoardLocation destination;
    // Members of this class are destroyed before those of its base, so the service goes before the
    // registry it was made over.
    std::unique_ptr<ReferenceTransferService> service;
};

} // namespace quorvel::testing
