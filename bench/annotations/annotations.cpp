// Annotation speed next to its floors, in one run: one overlay frame of 200
// annotated cards against painting the same pins as bare discs; the note
// text layout of a 64 KiB note against a bare QTextLayout, and a cache hit;
// carrying 256 quotes through one edit of a 64 KiB note; the search mirror's
// rebuild against bare inserts; a full-text query at 100,000 rows through
// the database layer against the raw MATCH.
#include "annotations/annotation_search_mirror.h"
#include "annotations/annotation_text_layout.h"
#include "values/element_annotation.h"
#include "canvas_engine/canvas_interaction.h"
#include "ui/canvas/annotation_overlay.h"
#include "ui/app/annotation_body_editor.h"
#include "ui/canvas/annotation_floating_note.h"
#include "annotations/annotation_session.h"
#include "ui/canvas/canvas_control_regions.h"
#include "ui/canvas/canvas_tool_selection.h"
#include "document/canvas_document.h"
#include "document/stored_element_codec.h"
#include "elements/note_font.h"
#include "elements/note_text_layout.h"
#include "platform/database.h"
#include "platform/uuid_text.h"
#include "store/board_database.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace quorvel;

namespace {

// Each measured operation is paired with a plainer one that does comparable work on the same kind
// of data. Board sets up a full canvas with its overlay for the drawing and keystroke runs;
// noteText feeds the layout and rebasing runs; boardDatabase and fillElements prepare SQLite files
// in one scratch directory for the mirror and query runs. Setup stands before the timed loop, so
// the loop holds just the operation and its cleanup. The widgets need a QApplication to exist
// before these benchmarks run.
constexpr int kOwners = 200;
constexpr int kPerOwner = 40;
const QSize kScreen(1920, 1080);

// ---- Overlay frame ----

struct Board {
    Board()
    {
        QList<CanvasElement> elements;
        // The fixed seed puts the pins in the same places in each Board, so the overlay run and
        // the disc run work on matching scenes.
        QRandomGenerator random(7);
        for (int i = 0; i < kOwners; ++i) {
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.pixelSize = QSizeF(80, 60);
            // Twenty cards per row and ten rows: i = 45 is column 5, row 2, at (-440, -300). The
            // last card ends at (928, 460), so all of them lie inside the visible rectangle set
            // below.
            CanvasElement image(QPointF(-900 + (i % 20) * 92, -500 + (i / 20) * 100), QSizeF(80, 60), i,
                CanvasElementKind::image(asset));
            for (int k = 0; k < kPerOwner; ++k) {
                ElementAnnotation a;
                a.id = QUuid::createUuid();
                a.body = QStringLiteral("note %1").arg(k);
                a.anchor.target = QStringLiteral("image");
                a.anchor.source = uuidText(asset.id);
                // Two random numbers from 0 up to but not including 1, then two zeros: a region
                // without extent.
                a.anchor.region = AnnotationRegion { random.bounded(1.0), random.bounded(1.0), 0, 0 };
                image.annotations.append(a);
            }
            elements.append(image);
        }
        document.setElements(elements);
        // Built from the document's elements, so the document has to be filled first.
        interaction = std::make_unique<CanvasInteraction>(document.elements());
        transform.viewport = QSizeF(kScreen);
        const QRectF visible(-960, -540, 1920, 1080);
        interaction->updateViewport(CanvasRect::from(visible), {}, CanvasRect::from(visible));
        canvas.resize(kScreen);
        // The overlay receives the document, interaction, regions, tools and canvas by reference
        // or pointer. These members are declared before it, so they are constructed earlier and
        // destroyed later than the overlay.
        overlay = std::make_unique<AnnotationOverlay>(document, *interaction, regions, tools, nullptr, &canvas);
        overlay->sync(transform);
    }
    CanvasDocument document;
    std::unique_ptr<CanvasInteraction> interaction;
    QWidget canvas;
    CanvasControlRegions regions;
    CanvasToolSelection tools;
    std::unique_ptr<AnnotationOverlay> overlay;
    CoordinateTransform transform;
};

void OverlayFrame(benchmark::State& state)
{
    Board board;
    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The image is reused and cleared for each frame, so its allocation is not timed but the
        // clearing is, here and in BareDiscs alike.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        board.overlay->paint(painter, board.transform, false);
    }
    state.counters["pins"] = double(board.overlay->pins().size());
}
BENCHMARK(OverlayFrame)->Unit(benchmark::kMillisecond);

// The floor: the very pins the overlay frame drew (the same count at the
// same places), each painted as a bare disc.
void BareDiscs(benchmark::State& state)
{
    Board board;
    // One untimed paint comes first, so that the pins are read in the same state as after an
    // overlay frame. The inner block ends that painter before the loop opens another on the same
    // image, since an image takes one active painter at a time.
    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        board.overlay->paint(painter, board.transform, false);
    }
    QList<QPointF> centres;
    for (const AnnotationOverlay::Pin& pin : board.overlay->pins())
        centres.append(pin.rect.center());
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(250, 249, 246));
        painter.setPen(QPen(QColor(0, 0, 0, 46), 1));
        for (const QPointF& c : centres)
            painter.drawEllipse(c, 18, 18);
    }
    state.counters["pins"] = double(centres.size());
}
BENCHMARK(BareDiscs)->Unit(benchmark::kMillisecond);

// ---- Note text layout ----

QString noteText(int bytes)
{
    // Phrases are added until the text is long enough, then it is cut to the exact length. The
    // text is plain ASCII, so characters and UTF-8 bytes agree. A line break follows each 40
    // phrases; the first paragraph has 10 phrases of 26 characters and 30 of 27, so 1070 before
    // its break.
    QString text;
    int word = 0;
    while (text.size() < bytes) {
        text += QStringLiteral("warm light falls on word%1 ").arg(word++);
        if (word % 40 == 0)
            text += QLatin1Char('\n');
    }
    text.truncate(bytes);
    return text;
}

void NoteLayout64K(benchmark::State& state)
{
    const QString text = noteText(64 * 1024);
    // Calls the constructor directly instead of note(), so a full layout is made each time;
    // destroying it is timed too.
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnotationTextLayout(text, NoteStyle {}, 600));
}
BENCHMARK(NoteLayout64K)->Unit(benchmark::kMillisecond);

void BareTextLayout64K(benchmark::State& state)
{
    // Text conversion and font lookup are done once, outside the loop, which leaves line breaking
    // and shaping as the timed work.
    const QString text = NoteFont::layoutText(noteText(64 * 1024));
    const QRawFont font = NoteFont::rawFont(24);
    const double lineStep = NoteTextLayout::lineHeight(24) + 4;
    for (auto _ : state) {
        QTextLayout layout(text);
        layout.setRawFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        double y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next createLine, because it decides how much text
            // this line takes. Here it is 600 - 28 = 572.
            line.setLineWidth(600 - 28);
            line.setPosition(QPointF(0, y));
            // Lines are stacked at a fixed step, so y ends as the number of lines times lineStep.
            y += lineStep;
        }
        layout.endLayout();
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BareTextLayout64K)->Unit(benchmark::kMillisecond);

void NoteLayoutCacheHit(benchmark::State& state)
{
    const QString text = noteText(64 * 1024);
    // This first call fills the cache; the timed calls repeat the same text, style and width to
    // find that entry.
    AnnotationTextLayout::note(text, NoteStyle {}, 600);
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnotationTextLayout::note(text, NoteStyle {}, 600));
}
BENCHMARK(NoteLayoutCacheHit)->Unit(benchmark::kMicrosecond);

// ---- Rebasing ----

void Rebase256Anchors(benchmark::State& state)
{
    const QString before = noteText(64 * 1024);
    QList<ElementAnnotation> annotations;
    for (int i = 0; i < 256; ++i) {
        ElementAnnotation a;
        a.id = QUuid::createUuid();
        a.body = QStringLiteral("quote");
        a.anchor.target = QStringLiteral("text");
        // Quotes of 12 characters start at 3, 253, 503 and so on. The last starts at 63753 and
        // ends at 63765, still inside the 65536 characters.
        a.anchor.text = AnnotationTextQuote::make(before, { qsizetype(i) * 250 + 3, 12 });
        annotations.append(a);
    }
    QString after = before;
    // The insertion at 32768 falls between two quotes: numbers 0 to 131 end at 32765 or earlier
    // and keep their place, while the 124 from number 132 on move by 6 characters. No quote is
    // split.
    after.insert(before.size() / 2, QStringLiteral("typed "));
    for (auto _ : state)
        benchmark::DoNotOptimize(ElementAnnotation::rebased(annotations, before, after));
}
BENCHMARK(Rebase256Anchors)->Unit(benchmark::kMillisecond);

// ---- Search mirror ----

QTemporaryDir& scratch()
{
    // Shared by the databases of this run and removed at normal exit. The static search database
    // finishes construction after this directory, so it is closed before the directory goes.
    static QTemporaryDir dir;
    return dir;
}

std::unique_ptr<Database> boardDatabase(const QString& name)
{
    const QString path = scratch().filePath(name);
    // The library may call a benchmark function more than once, so an earlier file of this name is
    // deleted; otherwise the new rows would join the old ones. A missing file is no problem.
    QFile::remove(path);
    auto db = std::make_unique<Database>(path, BoardDatabase::defaultOptions());
    BoardDatabase::migrate(*db);
    return db;
}

void fillElements(Database& db, int count)
{
    // One transaction holds all inserts, because a commit per row would make the setup far slower.
    // It writes just the elements, with two annotations each inside the payload, so the search
    // tables still have to be built from them.
    db.transaction([&](Database& d) {
        for (int i = 0; i < count; ++i) {
            CanvasElement note(QPointF(i, 0), QSizeF(100, 50), i, CanvasElementKind::note(QStringLiteral("n")));
            for (int k = 0; k < 2; ++k) {
                ElementAnnotation a;
                a.id = QUuid::createUuid();
                a.body = QStringLiteral("warm light %1 on card %2").arg(k).arg(i);
                note.annotations.append(a);
            }
            const StoredElement stored = StoredElementCodec::encode(note, scratch().path()).element;
            d.execute(QStringLiteral("INSERT INTO elements(id, payload) VALUES(?, ?)"),
                { uuidText(note.id), stored.encoded() });
        }
    });
}

void MirrorRebuild10000x2(benchmark::State& state)
{
    auto db = boardDatabase(QStringLiteral("rebuild.sqlite"));
    fillElements(*db, 10000);
    // The elements stay the same, so each iteration rebuilds the same 20,000 annotations.
    for (auto _ : state)
        db->transaction([](Database& d) { AnnotationRepository::rebuild(d); });
}
BENCHMARK(MirrorRebuild10000x2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BareMirrorInserts10000x2(benchmark::State& state)
{
    auto db = boardDatabase(QStringLiteral("bare.sqlite"));
    fillElements(*db, 10000);
    // The ids are read before the loop, so reading and decoding elements is left out of this
    // floor.
    const auto rows = db->query(QStringLiteral("SELECT id FROM elements"));
    for (auto _ : state) {
        db->transaction([&](Database& d) {
            // Empties what the previous iteration inserted, so the table holds 20,000 rows at the
            // end of each pass instead of growing.
            d.execute(QStringLiteral("DELETE FROM annotation_search"));
            for (const SqlRow& row : rows) {
                const QString element = row.text(QStringLiteral("id"));
                for (int k = 0; k < 2; ++k)
                    d.execute(QStringLiteral("INSERT INTO annotation_search(annotation_id,element_id,body,anchor,updated_at) "
                                             "VALUES(?,?,?,?,?)"),
                        { uuidText(QUuid::createUuid()), element, QStringLiteral("warm light %1").arg(k),
                            QByteArray("{}"), 0.0 });
            }
            // This SQLite full-text command discards the index and builds it again from the
            // table's content, in the same transaction as the inserts.
            d.execute(QStringLiteral("INSERT INTO annotation_fts(annotation_fts) VALUES('rebuild')"));
        });
    }
}
BENCHMARK(BareMirrorInserts10000x2)->Unit(benchmark::kMillisecond)->Iterations(3);

Database& searchDatabase()
{
    // Filled once and kept, since the library may enter the query benchmarks several times while
    // it looks for a suitable iteration count. Both call this before their loop, so the fill is
    // not timed.
    static std::unique_ptr<Database> db = [] {
        auto d = boardDatabase(QStringLiteral("query.sqlite"));
        fillElements(*d, 50000); // 100,000 annotations
        d->transaction([](Database& t) { AnnotationRepository::rebuild(t); });
        return d;
    }();
    return *db;
}

// The full-text table finds the row, and the join on row_id fetches its annotation id. LIMIT caps
// the result at 50 rows.
const QString kMatch = QStringLiteral(
    "SELECT s.annotation_id FROM annotation_fts JOIN annotation_search s ON s.row_id = annotation_fts.rowid "
    "WHERE annotation_fts MATCH ? LIMIT 50");

void FullTextQuery100000(benchmark::State& state)
{
    Database& db = searchDatabase();
    // Both words must occur in a row. The two annotations filled for i = 4711 match, with k = 0
    // and k = 1.
    for (auto _ : state)
        benchmark::DoNotOptimize(db.query(kMatch, { QStringLiteral("card 4711") }));
}
BENCHMARK(FullTextQuery100000)->Unit(benchmark::kMicrosecond);

void RawMatch100000(benchmark::State& state)
{
    Database& db = searchDatabase();
    const QByteArray sql = kMatch.toUtf8();
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        // Preparing is inside the loop, so the raw figure covers compiling the statement as well
        // as stepping through it.
        sqlite3_prepare_v2(db.handle(), sql.constData(), -1, &statement, nullptr);
        // SQLITE_STATIC tells SQLite not to copy the text, which is valid because a string literal
        // outlives the statement.
        sqlite3_bind_text(statement, 1, "card 4711", -1, SQLITE_STATIC);
        int rows = 0;
        // Asking for the column's size makes SQLite produce the value, as a real reader would,
        // without building a string from it.
        while (sqlite3_step(statement) == SQLITE_ROW)
            rows += sqlite3_column_bytes(statement, 0) > 0;
        // Must follow each prepare, or statements would pile up on the shared connection.
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(RawMatch100000)->Unit(benchmark::kMicrosecond);

// ---- A keystroke in the floating note ----
//
// One typed letter and its Backspace in an 8,000-byte body, each followed by
// a paint of the card, beside the same keys and paints in a bare
// QPlainTextEdit of the editor's size holding the same text (the floor: what
// any text field pays for the keystroke).

const QString kLongBody = [] {
    QString body;
    while (body.size() < 8000)
        body += QStringLiteral("Warm light across the wall; ");
    return body.left(8000);
}();

// Sends the keys to editor but draws painted, which may be a larger widget around it. The letter
// is undone by the Backspace, so each call leaves the text as it found it and the next one starts
// from the same length.
void typeAndErase(QWidget* editor, QWidget* painted, QImage& image)
{
    for (const auto& [key, text] : {std::pair{Qt::Key_X, QStringLiteral("x")}, std::pair{Qt::Key_Backspace, QString()}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &release);
        // Work the key press has queued is carried out here, so it counts towards the keystroke
        // and is done before the drawing.
        QApplication::processEvents();
        image.fill(Qt::transparent);
        painted->render(&image);
    }
}

void NoteKeystroke8000(benchmark::State& state)
{
    Board board;
    const CanvasElement& owner = board.document.elements().first();
    ElementAnnotation annotation = owner.annotations.first();
    annotation.body = kLongBody;
    AnnotationSession& session = board.overlay->session();
    session.open(annotation, owner.id);
    // The draft is taken out, switched to editing and put back; the sync below then brings the
    // overlay up to date, and only after that is the floating note fetched.
    auto draft = session.draft();
    draft->editing = true;
    session.setDraft(draft);
    board.overlay->sync(board.transform);
    QApplication::processEvents();
    AnnotationFloatingNote* note = board.overlay->floatingNote();
    auto* editor = qobject_cast<QPlainTextEdit*>(note->editor());
    // With the cursor at the end, the x goes after the last character and the Backspace removes
    // exactly that x.
    editor->moveCursor(QTextCursor::End);
    QImage image(note->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        typeAndErase(editor, note, image);
    // Reads 8000 when each typed letter was erased again, which shows that the keys reached the
    // editor in pairs.
    state.counters["bytes"] = double(session.draft()->value.body.toUtf8().size());
}
BENCHMARK(NoteKeystroke8000)->Unit(benchmark::kMillisecond);

void BareTextEditKeystroke8000(benchmark::State& state)
{
    QPlainTextEdit editor;
    editor.resize(200, 72);
    editor.setPlainText(kLongBody);
    // Setting the text leaves the cursor at the start, so it is moved to type in the same place as
    // in the note.
    editor.moveCursor(QTextCursor::End);
    QImage image(editor.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        typeAndErase(&editor, &editor, image);
}
BENCHMARK(BareTextEditKeystroke8000)->Unit(benchmark::kMillisecond);

} // namespace
