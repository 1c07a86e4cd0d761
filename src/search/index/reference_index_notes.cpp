/*
 * Keeps the note texts of each board in memory for scanning, up to a byte limit per board.
 * readNoteTexts() fills the buffers, and notesInMemory() tells textCandidates() whether they can
 * stand in for the note table.
 */
#include "search/index/reference_index.h"

#include "platform/uuid_text.h"

#include <sqlite3.h>

namespace quorvel {

void ReferenceIndex::readNoteTexts(Database& db, const std::optional<QUuid>& boardID)
{
    QString sql;
    QVariantList values;
    if (boardID) {
        noteTexts_.remove(*boardID);
        unscannedNoteBoards_.remove(*boardID);
        sql = QStringLiteral("SELECT r.rowid,n.text FROM refs r CROSS JOIN refs_note_fts n ON n.rowid=r.rowid WHERE r.board=?");
        values.append(uuidText(*boardID));
    } else {
        noteTexts_.clear();
        unscannedNoteBoards_.clear();
        sql = QStringLiteral("SELECT rowid,text FROM refs_note_fts");
    }
    db.forEachRow(sql, values, [&](sqlite3_stmt* row) {
        const qint64 rowid = sqlite3_column_int64(row, 0);
        // A note without its row's facts is never a candidate.
        const ReferenceRowFacts* facts = rowFacts_.find(rowid);
        if (!facts || (boardID && facts->board != *boardID) || unscannedNoteBoards_.contains(facts->board))
            return;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        NoteTextBuffer& notes = noteTexts_[facts->board];
        notes.append(rowid, QByteArrayView(text, text ? sqlite3_column_bytes(row, 1) : 0));
        if (notes.bytes() > noteScanLimit_) {
            // The mark makes later rows of this board return early; without it they would start a
            // new buffer holding just part of the notes. A total equal to the limit still fits.
            unscannedNoteBoards_.insert(facts->board);
            noteTexts_.remove(facts->board);
        }
    });
}

bool ReferenceIndex::notesInMemory(const QSet<QUuid>& boards) const
{
    // A board with no notes passes, and so does an empty set: there is nothing to miss.
    for (const QUuid& board : boards) {
        if (board.isNull() || unscannedNoteBoards_.contains(board))
            return false;
    }
    return true;
}

void ReferenceIndex::setNoteScanLimit(qsizetype bytes)
{
    onIndex([&] {
        noteScanLimit_ = bytes;
        // Boards given up under the old limit may fit now, hence the full read.
        database_->read([&](Database& db) { readNoteTexts(db, std::nullopt); });
    });
}

} // namespace quorvel
