#pragma once

#include "../store/store_test_support.h"

#include "inspector/metadata_inspector_model.h"
#include "platform/database.h"

#include <QHash>
#include <QPainter>

#include <chrono>
#include <future>
#include <memory>

namespace quorvel::testing {

inline MetadataColor inspectorColour(const QString& hex, double coverage)
{
    MetadataColor colour;
    colour.hex = hex;
    colour.coverage = coverage;
    return colour;
}

// A PNG whose left `split` columns are one colour and the rest another.
inline QByteArray twoColourPng(int width, int height, int split, QRgb left, QRgb right)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, split, height), QColor::fromRgb(left));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline CanvasElement pngElement(const QByteArray& png, QSize pixels, QPointF at = {}, QSizeF size = { 200, 100 })
{
    CanvasImageAsset asset;
    asset.id = QUuid::createUuid();
    asset.data = png;
    asset.pixelSize = QSizeF(pixels);
    return CanvasElement(at, size, 0, CanvasElementKind::image(asset));
}

// Real board packages in one throw-away data folder, opened as stores whose
// metadata the engine's own processors produce.
class InspectorBoards {
public:
    struct Board {
        QUuid id;
        std::shared_ptr<BoardStore> store;
        qint64 serial = 0;
    };

    Board& add(const QString& name)
    {
        auto board = std::make_unique<Board>();
        board->id = QUuid::createUuid();
        const QString path = workspace.file(name + QStringLiteral(".quorvel"));
        BoardStore::createEmpty(path, board->id, name);
        BoardStore::Options options;
        options.clock = clock;
        board->store = BoardStore::open(path, options);
        boards.push_back(std::move(board));
        return *boards.back();
    }

    // Commits the elements and waits until every metadata job has ended.
    void commit(Board& board, const QList<CanvasElement>& elements)
    {
        board.store->startMetadata();
        board.store->commit(elements, ++board.serial, actor);
        settle(board);
    }

    int unfinishedJobs(Board& board)
    {
        return board.store->database()
            ->read([](Database& db) {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM metadata_jobs WHERE state IN ('queued','running','retryWaiting')"));
            })
            .toInt();
    }

    bool settle(Board& board, int seconds = 60)
    {
        auto done = [&] { return unfinishedJobs(board) == 0 && !board.store->metadataWorkerRunning(); };
        // `seconds` of the injected clock, one at a time; a slow machine
        // (text recognition on a loaded two-core box) gets real time to
        // finish each step's work rather than a fixed real-time budget.
        const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int step = 0; step < seconds || std::chrono::steady_clock::now() < realDeadline; ++step) {
            if (done())
                return true;
            if (step < seconds)
                clock->advance(1);
            processEventsUntil(done, std::chrono::milliseconds(200));
        }
        if (!done())
            qWarning() << "unsettled" << unfinishedJobs(board) << board.store->metadataWorkerRunning()
                       << board.store->database()->read([](Database& db) {
                              return db.scalar(QStringLiteral("SELECT group_concat(processor || ' ' || state || ' ' || attempts || ' ' || ifnull(error,''), '; ') FROM metadata_jobs"));
                          });
        return done();
    }

    MetadataInspectorModel::StoreLookup lookup()
    {
        return [this](const QUuid& id) -> std::shared_ptr<BoardStore> {
            for (const auto& board : boards) {
                if (board->id == id)
                    return board->store;
            }
            return nullptr;
        };
    }

    ScopedDataHome dataHome;
    TempFolder workspace;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QUuid actor = QUuid::createUuid();
    std::vector<std::unique_ptr<Board>> boards;
};

// Holds a store's executor until released (or until it goes out of scope),
// so the steps queued behind it wait.
class HeldStore {
public:
    explicit HeldStore(const std::shared_ptr<BoardStore>& store)
        : gate_(std::make_shared<std::promise<void>>())
    {
        auto opened = gate_->get_future().share();
        held_ = store->run([opened](BoardStore&) {
            opened.wait();
            return 0;
        });
    }
    ~HeldStore() { release(); }
    void release()
    {
        if (!released_) {
            released_ = true;
            gate_->set_value();
        }
    }

private:
    std::shared_ptr<std::promise<void>> gate_;
    QFuture<int> held_;
    bool released_ = false;
};

inline bool finished(const QFuture<void>& future)
{
    return processEventsUntil([&] { return future.isFinished(); }, std::chrono::seconds(30));
}

} // namespace quorvel::testing
