// A writer that the crash test kills at chosen moments (started directly, or
// many in turn by one "--serve" process, see serveWriters). It opens a board
// through the session registry as the application does (recovering unsaved
// working-copy edits), then adds, moves, edits and deletes elements for ever;
// the registry commits them and saves on its debounce. On standard output it
// reports, one line each (a single write, so a kill never splits a line):
//   "I <id> <value>"  an element as loaded, then "READY"
//   "U <id> <value>" / "D <id>", then "P"   a commit about to start
//   "C"                                      that commit completed
//   "S <step>"                               a save reached a step (6: saved)
// The debounce runs on a clock 50 times faster than real time, so saves
// come often enough for kills to land inside them.
#include "store/child/crash_protocol.h"
#include "support/fork_server.h"

#include "document/canvas_document.h"
#include "document/stored_element_codec.h"
#include "elements/note_text_layout.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "store/board_preview.h"
#include "store/board_session_registry.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr double kClockSpeed = 50.0;
constexpr int kMaximumElements = 24;

class FastClock final : public Clock {
public:
    double monotonicSeconds() const override { return system_->monotonicSeconds() * kClockSpeed; }
    QDateTime now() const override { return system_->now(); }
    TimerId schedule(double seconds, QObject* context, std::function<void()> callback) override
    {
        return system_->schedule(seconds / kClockSpeed, context, std::move(callback));
    }
    void cancel(TimerId id) override { system_->cancel(id); }

private:
    std::shared_ptr<Clock> system_ = Clock::system();
};

using forkserver::report;

QByteArray pngBytes(QRgb colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each element keeps to a cell of its own, so the registry's overlap repair
// at opening never moves anything and the loaded board is what was stored.
QPointF cellOrigin(int cell, QRandomGenerator& random)
{
    return QPointF((cell % 16) * 600.0 + random.bounded(60), (cell / 16) * 600.0 + random.bounded(60));
}

class Writer : public QObject {
public:
    Writer(BoardSessionRegistry& registry, BoardSessionRegistry::DocumentPtr document)
        : registry_(registry)
        , document_(std::move(document))
        , random_(static_cast<quint32>(::getpid()))
    {
        for (const CanvasElement& element : document_->elements()) {
            reported_.insert(element.id, crashtest::valueText(element));
            report("I " + crashtest::idText(element.id) + ' ' + reported_.value(element.id));
        }
        report("READY");
    }

    void step()
    {
        QList<CanvasElement> elements = document_->elements();
        const int action = elements.isEmpty() ? 0 : random_.bounded(10);
        if (action < 3 && elements.size() < kMaximumElements) {
            elements.append(newElement(elements));
        } else if (action < 5 && !elements.isEmpty()) {
            elements.removeAt(random_.bounded(static_cast<int>(elements.size())));
        } else if (action < 7) {
            CanvasElement& edited = elements[random_.bounded(static_cast<int>(elements.size()))];
            if (edited.kind.noteText()) {
                const QString text = QStringLiteral("edit %1").arg(random_.bounded(100000));
                edited.kind = CanvasElementKind::note(text);
                edited.size = NoteTextLayout::size(text, edited.noteStyle);
            } else {
                edited.zIndex += 1;
            }
        } else {
            CanvasElement& moved = elements[random_.bounded(static_cast<int>(elements.size()))];
            moved.position = cellOrigin(cellOf(moved), random_);
        }
        document_->setElements(elements);
        reportPending();
        registry_.referenceStores().then(this, [this](const BoardSessionRegistry::StoreMap&) {
            report("C");
            QTimer::singleShot(random_.bounded(3), this, [this] { step(); });
        }).onFailed(this, [] { ::_exit(5); });
    }

private:
    int cellOf(const CanvasElement& element) const
    {
        return static_cast<int>(element.position.y() / 600.0) * 16 + static_cast<int>(element.position.x() / 600.0);
    }

    CanvasElement newElement(const QList<CanvasElement>& existing)
    {
        QSet<int> used;
        for (const CanvasElement& element : existing)
            used.insert(cellOf(element));
        int cell = 0;
        while (used.contains(cell))
            ++cell;
        const QPointF origin = cellOrigin(cell, random_);
        const qint64 z = random_.bounded(1000);
        if (random_.bounded(4) == 0) {
            CanvasImageAsset asset;
            asset.id = QUuid::createUuid();
            asset.data = pngBytes(qRgb(random_.bounded(256), random_.bounded(256), random_.bounded(256)));
            asset.pixelSize = QSizeF(4, 4);
            return CanvasElement(origin, QSizeF(120, 120), z, CanvasElementKind::image(asset));
        }
        const QString text = QStringLiteral("note %1").arg(random_.bounded(100000));
        CanvasElement note(origin, QSizeF(200, 80), z, CanvasElementKind::note(text));
        // The noise texture only costs preview drawing time in every save.
        note.noteStyle.noiseEnabled = false;
        note.size = NoteTextLayout::size(text, note.noteStyle);
        return note;
    }

    // What the document now holds against what was last reported.
    void reportPending()
    {
        QHash<QUuid, QByteArray> now;
        for (const CanvasElement& element : document_->elements())
            now.insert(element.id, crashtest::valueText(element));
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (reported_.value(it.key()) != it.value())
                report("U " + crashtest::idText(it.key()) + ' ' + it.value());
        }
        for (auto it = reported_.cbegin(); it != reported_.cend(); ++it) {
            if (!now.contains(it.key()))
                report("D " + crashtest::idText(it.key()));
        }
        reported_ = now;
        report("P");
    }

    BoardSessionRegistry& registry_;
    BoardSessionRegistry::DocumentPtr document_;
    QRandomGenerator random_;
    QHash<QUuid, QByteArray> reported_;
};

int runWriter(int argc, char** argv, const QString& package, const QUuid& boardID, const QString& settings)
{
    // A writer forked by the server finds the application made already.
    std::optional<QGuiApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication.emplace(argc, argv);
    QCoreApplication* app = QCoreApplication::instance();
    UserDefaults defaults(settings);

    const std::shared_ptr<Clock> clock = std::make_shared<FastClock>();
    BoardSessionRegistry::Options options;
    options.store.clock = clock;
    options.store.saveStepHook = [](BoardStore::SaveStep step) { report("S " + QByteArray::number(static_cast<int>(step))); };
    options.userDefaults = &defaults;
    options.documents.userDefaults = &defaults;
    options.documents.clock = clock;
    BoardSessionRegistry registry(options); // no recovery prompt: unsaved edits are recovered

    std::unique_ptr<Writer> writer;
    registry.open(BoardLocation{boardID, package, false, QStringLiteral("Board")})
        .then(app, [&](const BoardSessionRegistry::DocumentPtr& document) {
            writer = std::make_unique<Writer>(registry, document);
            writer->step();
        })
        .onFailed(app, [] { ::_exit(6); });
    return QCoreApplication::exec();
}

// What every writer would otherwise do for itself on its first note, its
// first save and its first image's metadata: load the fonts, lay out and
// draw a note, load the image format plugins and the MIME database. None of
// it starts a thread (the server checks before every fork).
void prepareWriters()
{
    NoteStyle style;
    style.noiseEnabled = false;
    const QString text = QStringLiteral("note 12345");
    CanvasElement note(QPointF(0, 0), NoteTextLayout::size(text, style), 0, CanvasElementKind::note(text));
    note.noteStyle = style;
    QTemporaryDir assets;
    const StoredElementCodec::Encoded encoded = StoredElementCodec::encode(note, assets.path());
    BoardPreview::render({encoded.element}, assets.path());
    const QString image = assets.filePath(QStringLiteral("image"));
    QFile file(image);
    if (file.open(QIODevice::WriteOnly))
        file.write(pngBytes(qRgb(1, 2, 3)));
    file.close();
    QImageReader(image).read();
    QMimeDatabase().mimeTypeForFile(image, QMimeDatabase::MatchContent);
}

// Starts one writer per request line ("package<TAB>board id<TAB>settings")
// read from standard input, reporting "PID <pid>" and, once it ended,
// "EXIT". Each writer is forked from this process with the application
// already started and its fonts loaded, sparing it the start of a program.
int serveWriters(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    prepareWriters();
    return forkserver::serve(
        [](const QList<QByteArray>& fields) { return fields.size() == 3; },
        [&](const QList<QByteArray>& fields) { return runWriter(argc, argv, QString::fromLocal8Bit(fields[0]), QUuid::fromString(QString::fromLatin1(fields[1])),
                             QString::fromLocal8Bit(fields[2])); });
}

// Opens the board's store once (its first opening builds the working copy)
// and ends without closing anything, as a power cut would.
int openOnce(int argc, char** argv, const QString& package)
{
    QGuiApplication app(argc, argv);
    try {
        const std::shared_ptr<BoardStore> store = BoardStore::open(package);
        report("OPENED");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::fflush(stderr);
        ::_exit(1);
    }
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0)
        return serveWriters(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--open-once") == 0)
        return openOnce(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc < 4)
        return 2;
    return runWriter(argc, argv, QString::fromLocal8Bit(argv[1]), QUuid::fromString(QString::fromLatin1(argv[2])),
                     QString::fromLocal8Bit(argv[3]));
}
