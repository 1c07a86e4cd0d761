#pragma once

// Ways to damage a board package as a foreign disk or another program can:
// statements on a connection that may rewrite anything, and index pages
// whose keys disagree with their tables.
#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"
#include "support/test_support.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace quorvel::testing {

inline QString databaseOf(const QString& package)
{
    return package + QStringLiteral("/canvas.sqlite");
}

// Runs statements on one connection that may rewrite anything.
inline void forge(const QString& databasePath, const QStringList& statements)
{
    DatabaseOptions options = BoardDatabase::defaultOptions(false);
    options.defensive = false;
    options.prepareStatements.clear();
    auto queue = DatabaseQueue::open(databasePath, options);
    queue->write([&](Database& db) {
        for (const QString& statement : statements)
            db.execute(statement);
    });
    queue->close();
}

inline qint64 scalarOf(const QString& databasePath, const QString& statement)
{
    auto queue = DatabaseQueue::open(databasePath, BoardDatabase::defaultOptions(true));
    const qint64 value = queue->read([&](Database& db) { return db.scalar(statement).toLongLong(); });
    queue->close();
    return value;
}

// Changes bytes inside one index's root page only, so the index and its
// table disagree while every page stays well formed.
inline void corruptIndex(const QString& package, const QString& index, const QByteArray& from, const QByteArray& to)
{
    ASSERT_EQ(from.size(), to.size());
    qint64 root = 0;
    qint64 pageSize = 0;
    {
        auto queue = DatabaseQueue::open(databaseOf(package), BoardDatabase::defaultOptions(true));
        queue->read([&](Database& db) {
            root = db.scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name=?"), {index}).toLongLong();
            pageSize = db.scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        });
        queue->close();
    }
    ASSERT_GT(root, 0) << index.toStdString();
    QByteArray bytes = readFileBytes(databaseOf(package));
    const qsizetype begin = static_cast<qsizetype>((root - 1) * pageSize);
    const qsizetype at = bytes.indexOf(from, begin);
    ASSERT_TRUE(at >= 0 && at + from.size() <= begin + pageSize) << "no " << from.toStdString() << " in " << index.toStdString();
    bytes.replace(at, from.size(), to);
    writeFileBytes(databaseOf(package), bytes);
}

inline QByteArray alteredKey(const QUuid& id)
{
    QByteArray key = uuidText(id).toLatin1();
    key[0] = key[0] == 'F' ? 'E' : 'F';
    return key;
}

} // namespace quorvel::testing
