// Video import: checks, the private copy, FFmpeg facts and the poster.
#include "media/canvas_import.h"
#include "media/canvas_video_importer.h"
#include "media/media_files.h"
#include "media/pasteboard_items.h"
#include "media_fixtures.h"
#include "support/broken_video.h"
#include "video_test_clips.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Points the private cache folder at a temporary folder.
class ScopedCacheHome {
public:
    // Members are built before this body runs, so folder.path() is valid here although the member
    // is declared below. The variable is process-wide, so the object has to exist before the first
    // import of a test.
    ScopedCacheHome() { qputenv("QUORVEL_CACHE_HOME", folder.path().toLocal8Bit()); }
    // The body runs before folder is destroyed, so the variable stops pointing at the path first.
    // It is removed rather than set back to an earlier value.
    ~ScopedCacheHome() { qunsetenv("QUORVEL_CACHE_HOME"); }
    TempFolder folder;
};

// A short clip made by Debian's ffmpeg; `rotation` is written as the
// stream's display matrix.
QString makeClip(const QString& folder, const QString& name, const QString& size, int rotation = 0)
{
    // The first pass gets its own name with .mp4 appended, such as plain-clip.M4V.mp4, so ffmpeg
    // picks the MP4 container from the extension whatever name asks for.
    const QString plain = QDir(folder).filePath(QStringLiteral("plain-") + name + QStringLiteral(".mp4"));
    const QString path = QDir(folder).filePath(name);
    // Half a second at 4 frames per second makes two frames. The check is an EXPECT because
    // gtest's ASSERT macros return without a value and can't be used in a function that returns a
    // QString.
    EXPECT_TRUE(runTool(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                         QStringLiteral("-i"), QStringLiteral("testsrc=size=%1:rate=4").arg(size), QStringLiteral("-t"), QStringLiteral("0.5"),
                         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                         QStringLiteral("-movflags"), QStringLiteral("+faststart"), plain}));
    // The second pass copies the encoded stream untouched and adds the rotation, so the stored
    // frames keep the size asked for and just the display matrix differs. The container is named
    // with -f because path may end in an extension such as .M4V.
    EXPECT_TRUE(runTool(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), plain, QStringLiteral("-c"),
                         QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(rotation),
                         QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("mp4"), path}));
    return path;
}

// Lists folders at every depth below root, without root itself. A missing root gives an empty
// list, so an emptiness check also holds when nothing was created.
QStringList foldersUnder(const QString& root)
{
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(it.next());
    return folders;
}

} // namespace

// None of the /x/ paths has to exist, as the answer comes from the URL. Upper and lower case count
// the same, and a remote URL is refused in spite of its .mp4 ending.
TEST(VideoImport, SupportsByExtensionOnly)
{
    EXPECT_TRUE(CanvasVideoImporter::supports(QUrl::fromLocalFile(QStringLiteral("/x/clip.mp4"))));
    EXPECT_TRUE(CanvasVideoImporter::supports(QUrl::fromLocalFile(QStringLiteral("/x/clip.MOV"))));
    EXPECT_TRUE(CanvasVideoImporter::supports(QUrl::fromLocalFile(QStringLiteral("/x/clip.M4V"))));
    EXPECT_FALSE(CanvasVideoImporter::supports(QUrl::fromLocalFile(QStringLiteral("/x/photo.png"))));
    EXPECT_FALSE(CanvasVideoImporter::supports(QUrl::fromLocalFile(QStringLiteral("/x/clip"))));
    EXPECT_FALSE(CanvasVideoImporter::supports(QUrl(QStringLiteral("https://example.com/clip.mp4"))));
}

TEST(VideoImport, RotatedPortraitClipKeepsItsNameInAPrivateCopy)
{
    ScopedCacheHome cache;
    TempFolder folder;
    // The frames are stored 1920 x 1080 and the quarter turn shows them 1080 x 1920. The
    // upper-case extension is there to see whether its case survives the copy.
    const QString clip = makeClip(folder.path(), QStringLiteral("clip.M4V"), QStringLiteral("1920x1080"), 90);
    std::optional<CanvasVideoAsset> asset = CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(asset);
    // The size is the one shown on screen, with width and height swapped from the stored frames.
    EXPECT_EQ(asset->pixelSize, QSizeF(1080, 1920));
    EXPECT_EQ(asset->filename, QStringLiteral("clip.M4V"));
    // The copy on disk has a fixed stem and keeps just the extension of the source, while the
    // asset's filename carries the user's name.
    EXPECT_EQ(QFileInfo(asset->fileURL.toLocalFile()).fileName(), QStringLiteral("media.M4V"));
    EXPECT_NEAR(asset->duration, 0.5, 0.1);
    // An ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(asset->posterData);
    QImage poster;
    ASSERT_TRUE(poster.loadFromData(*asset->posterData, "JPEG"));
    // The longer side sets the scale: 1920 becomes 640, a third, so 1080 becomes 360.
    EXPECT_EQ(poster.size(), QSize(360, 640)) << "upright, at most 640 pixels";

    const QString root = MediaFiles::privateTemporaryRoot();
    EXPECT_TRUE(asset->fileURL.toLocalFile().startsWith(root));
    // The walk starts at the root's parent, so it covers the root, its siblings and each import
    // folder below. The parent itself is not in the list.
    QStringList folders = foldersUnder(QFileInfo(root).path());
    folders.append(root);
    for (const QString& path : folders) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits that st_mode also carries. 0700 leaves access to the
        // owner alone, and it must hold for the folders above the copy as well as the one that
        // contains it.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path.toStdString();
    }
    // The path is kept as a string because the asset that knows it is dropped below.
    const QString copyFolder = QFileInfo(asset->fileURL.toLocalFile()).path();
    EXPECT_TRUE(QFileInfo(copyFolder).fileName().startsWith(QStringLiteral("quorvel-video-")));
    // Once the element has stored the file, dropping the asset removes the copy.
    asset.reset();
    // The folder has to go along with the file in it. This works because asset is the last holder
    // of the copy here; another copy of the asset still alive could keep it.
    EXPECT_FALSE(QFileInfo::exists(copyFolder));
    EXPECT_TRUE(foldersUnder(root).isEmpty());
    // Cleaning up concerns the private copy; the user's own file stays.
    EXPECT_TRUE(QFileInfo::exists(clip));
}

// Walks the importer through the limit on both sides, then through inputs that can't give a video:
// sound alone, an empty file, a folder and a remote URL.
TEST(VideoImport, SizeBoundAndUnplayableFiles)
{
    ScopedCacheHome cache;
    TempFolder folder;
    const QString clip = makeClip(folder.path(), QStringLiteral("big.mp4"), QStringLiteral("64x48"));
    QFile file(clip);
    // resize() works on the path without opening the file. The movie's index and frames keep their
    // offsets, so the clip still plays at exactly the limit, which is inclusive.
    ASSERT_TRUE(file.resize(CanvasVideoImporter::kMaxVideoBytes)); // zeros after the movie
    // The returned asset is a temporary and dies with this statement, taking its copy with it.
    // Holding it in a variable would make the empty-root check at the end fail.
    EXPECT_TRUE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(clip)));
    // One byte more is the sole difference from the import that just succeeded, so the refusal
    // comes from the size.
    ASSERT_TRUE(file.resize(CanvasVideoImporter::kMaxVideoBytes + 1));
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(clip)));

    // A valid media file with a sound track and no picture, so being readable is not enough to be
    // imported.
    const QString audio = QDir(folder.path()).filePath(QStringLiteral("voice.m4a"));
    ASSERT_TRUE(runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=0.5"), audio}));
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(audio)));
    const QString empty = QDir(folder.path()).filePath(QStringLiteral("empty.mp4"));
    // Zero bytes under a video extension: the name passes, the contents can't.
    writeFileBytes(empty, {});
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(empty)));
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl::fromLocalFile(folder.path())));
    EXPECT_FALSE(CanvasVideoImporter::copyAndInspect(QUrl(QStringLiteral("https://example.com/a.mp4"))));
    // Failed imports leave no folder behind.
    EXPECT_TRUE(foldersUnder(MediaFiles::privateTemporaryRoot()).isEmpty());
}

// Imports a good and a bad file in one call. The bad one must add an error without costing the
// good one its place in the result.
TEST(VideoImport, FileImportReportsOnTheMainThread)
{
    ScopedCacheHome cache;
    TempFolder folder;
    const QString clip = makeClip(folder.path(), QStringLiteral("clip.mp4"), QStringLiteral("64x48"));
    // The .mov name gets this sound-only file past the extension check, so the failure has to come
    // from looking inside.
    const QString audio = QDir(folder.path()).filePath(QStringLiteral("voice.mov"));
    ASSERT_TRUE(runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=0.5"), audio}));
    // The callback writes to these locals by reference, so the test must wait for it before it
    // returns.
    bool done = false;
    QList<CanvasImportedContent> contents;
    QStringList errors;
    CanvasImageImporter::importFiles({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(audio)},
                                     [&](QList<CanvasImportedContent> c, QStringList e) {
                                         done = true;
                                         contents = c;
                                         errors = e;
                                     });
    // Turns the event loop until the callback has run. An ASSERT, because the results below mean
    // nothing before that.
    ASSERT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(60)));
    // Stops the test on an empty list, which contents[0] could not be read from.
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents[0].kindCase(), CanvasImportedContent::Case::Video);
    // One message for the one bad file; the good clip adds none.
    EXPECT_EQ(errors, QStringList{CanvasVideoImporter::failureMessage()});
    // The peak is a high-water mark, so it can be checked after the work is over. The gate is
    // reached through the class, not through an importer made for this test.
    EXPECT_LE(CanvasVideoImporter::gate().peakActive(), 2);
    // Both outcomes must give their slot back, or later imports would wait for it.
    EXPECT_EQ(CanvasVideoImporter::gate().active(), 0);
}

// Covers a drop that carries the movie's bytes, then the rules for turning a suggested name into
// one fit for the private folder.
TEST(VideoImport, DroppedMovieDataAndProvidedNames)
{
    ScopedCacheHome cache;
    TempFolder folder;
    const QString clip = makeClip(folder.path(), QStringLiteral("clip.mp4"), QStringLiteral("64x48"));
    auto item = std::make_shared<QMimeData>();
    item->setData(QStringLiteral("video/mp4"), readFileBytes(clip));
    // The URL is remote, so it can't be read as a file. It still supplies the name: the last part
    // of its path, with the folders before it left out.
    item->setUrls({QUrl(QStringLiteral("https://example.com/media/../holiday.mp4"))});
    std::optional<CanvasVideoAsset> imported;
    CanvasVideoImporter::load(std::shared_ptr<const QMimeData>(item), [&](CanvasVideoAsset asset) { imported = asset; });
    ASSERT_TRUE(processEventsUntil([&] { return imported.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(imported->filename, QStringLiteral("holiday.mp4"));
    // Movies written from dropped bytes go into folders with a longer prefix than copies of files,
    // and the shorter prefix still matches them.
    EXPECT_TRUE(QFileInfo(QFileInfo(imported->fileURL.toLocalFile()).path()).fileName().startsWith(QStringLiteral("quorvel-video-provider-")));

    // An unfit name is replaced whole rather than trimmed: a/b.mp4 becomes media.mp4, not b.mp4.
    // The fallback takes its extension from the second argument.
    const struct {
        const char* suggested;
        const char* safe;
    } names[] = {{"clip.mov", "clip.mov"}, {"", "media.mp4"}, {".", "media.mp4"}, {"..", "media.mp4"}, {"a/b.mp4", "media.mp4"}};
    for (const auto& n : names)
        EXPECT_EQ(CanvasVideoImporter::safeFileName(QString::fromUtf8(n.suggested), QStringLiteral("mp4")), QString::fromUtf8(n.safe));
    // The NUL is joined on as a QChar because a plain C string would end there and the name would
    // arrive as just "a". The mov argument shows that the fallback's extension follows the caller.
    EXPECT_EQ(CanvasVideoImporter::safeFileName(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("mov")),
              QStringLiteral("media.mov"));
}

namespace {

// Dropped data as another program offers it: each format is fetched when
// asked for, and the test sees which were.
class OfferedDrop : public QMimeData {
public:
    // Stores the bytes outside QMimeData's own storage, so reading them has to pass through
    // retrieveData() and leaves a trace. Formats are listed in the order they were offered.
    void offer(const QString& format, const QByteArray& bytes)
    {
        offered_.append(format);
        bytes_.insert(format, bytes);
    }
    QStringList formats() const override { return offered_; }
    // Answers from the list alone, so asking whether a format exists does not count as fetching
    // it.
    bool hasFormat(const QString& format) const override { return offered_.contains(format); }
    bool fetched(const QString& format) const { return fetched_.contains(format); }

protected:
    // QMimeData's getters, such as data() and urls(), end up here, which makes it the one place to
    // record a fetch. A format that was not offered yields empty bytes but is recorded too.
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        fetched_.insert(format);
        return bytes_.value(format);
    }

private:
    QStringList offered_;
    QHash<QString, QByteArray> bytes_;
    // Mutable because the recording happens inside a const override.
    mutable QSet<QString> fetched_;
};

} // namespace

// A drop may offer both a path and the whole movie. Each case first checks that handling the drop
// leaves the bytes unfetched, then that the importer prefers the path.
TEST(VideoImport, ADroppedMovieThatNamesItsFileIsReadFromTheFile)
{
    ScopedCacheHome cache;
    TempFolder folder;
    const QString clip = makeClip(folder.path(), QStringLiteral("holiday.mp4"), QStringLiteral("64x48"));
    const QString big = makeClip(folder.path(), QStringLiteral("big.mp4"), QStringLiteral("64x48"));
    QFile grown(big);
    ASSERT_TRUE(grown.resize(CanvasVideoImporter::kMaxVideoBytes + 1)); // sparse: nothing is written
    const QString movie = QStringLiteral("video/mp4");
    const struct {
        QString file;
        bool imported;
    } cases[] = {{clip, true}, {big, false}};
    // The same steps run for a normal file and for one a byte over the limit; drop, item and
    // result are new each round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        OfferedDrop drop;
        // The uri-list format wants encoded URLs, each ended by CR LF.
        drop.offer(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(c.file).toEncoded() + "\r\n");
        // This text is no movie, so it could not pass as an import if it were used by mistake.
        drop.offer(movie, QByteArray("bytes the drop would have to fetch whole"));
        drop.offer(QStringLiteral("image/png"), pngImage(4, 4));
        // The canvas's copy of the drop and the split into items both leave
        // the movie's bytes where they are.
        const std::shared_ptr<QMimeData> copy = PasteboardItems::copyOf(drop);
        // The copy drops the movie format and keeps the URL, so whoever gets the copy has to go
        // through the file.
        EXPECT_FALSE(copy->hasFormat(movie));
        EXPECT_EQ(copy->urls(), QList<QUrl>{QUrl::fromLocalFile(c.file)});
        // The result is ignored; what counts is which formats the split asks for.
        PasteboardItems::split(drop);
        EXPECT_FALSE(drop.fetched(movie));

        // The importer, handed an item with both, takes the file: its size
        // is read first and the copy streamed.
        auto item = std::make_shared<QMimeData>();
        // For the small clip, a successful import proves the file was read, as these bytes can't
        // be decoded.
        item->setData(movie, QByteArray("bytes that must not be used"));
        item->setUrls({QUrl::fromLocalFile(c.file)});
        std::optional<CanvasVideoAsset> imported;
        std::optional<QString> failure;
        CanvasVideoImporter::load(
            std::shared_ptr<const QMimeData>(item), [&](CanvasVideoAsset asset) { imported = asset; },
            [&](QString message) { failure = message; });
        // Either answer ends the wait, so an unexpected failure shows up in the checks below
        // instead of running into the timeout.
        ASSERT_TRUE(processEventsUntil([&] { return imported || failure; }, std::chrono::seconds(60)));
        EXPECT_EQ(imported.has_value(), c.imported);
        if (imported)
            EXPECT_EQ(imported->filename, QFileInfo(c.file).fileName());
        else
            EXPECT_EQ(failure, CanvasVideoImporter::failureMessage());
    }
    // Each imported asset went out of scope at the end of its round and removed its copy, and the
    // refused file left nothing.
    EXPECT_TRUE(foldersUnder(MediaFiles::privateTemporaryRoot()).isEmpty());
}

// Facts from the header can look right while the frames behind it are gone. Each damaged file must
// pass the probe and still be refused by the import.
TEST(VideoImport, AVideoBrokenAfterItsHeaderIsRefused)
{
    ScopedCacheHome cache;
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("clip.mp4"));
    VideoTestClip ten;
    ten.seconds = 10;
    ASSERT_TRUE(makeVideoTestClip(clip, ten));
    const QString cut = folder.file(QStringLiteral("cut.mp4"));
    const QString zeroed = folder.file(QStringLiteral("zeroed.mp4"));
    const QString zeroedTail = folder.file(QStringLiteral("zeroed-tail.mp4"));
    ASSERT_TRUE(cutVideo(clip, cut, 200 * 1000));
    ASSERT_TRUE(zeroVideoData(clip, zeroed, 0));
    // The fraction is the part left intact: 0.3 of ten seconds keeps the first 3 s. Decoding just
    // the opening frames would not notice this damage.
    ASSERT_TRUE(zeroVideoData(clip, zeroedTail, 0.3));

    struct Case {
        const char* name;
        QString path;
        bool imports;
    };
    // The intact clip comes first as the control: if it failed, the refusals after it would prove
    // nothing.
    for (const Case& c : {Case { "intact", clip, true }, Case { "first 200 KB", cut, false },
             Case { "frames zeroed", zeroed, false }, Case { "frames zeroed after the first 3 s", zeroedTail, false }}) {
        // Every header still promises ten seconds.
        const std::optional<VideoFileFacts> facts = CanvasVideoImporter::probe(c.path);
        ASSERT_TRUE(facts) << c.name;
        // This shows the probe can't tell the four files apart, so a later step has to.
        EXPECT_NEAR(facts->duration, 10, 0.1) << c.name;

        bool done = false;
        std::optional<CanvasVideoAsset> imported;
        QString error;
        CanvasVideoImporter::load(QUrl::fromLocalFile(c.path), [&](CanvasVideoAsset a) { done = true; imported = a; },
            [&](QString message) { done = true; error = message; });
        ASSERT_TRUE(processEventsUntil([&] { return done; }, std::chrono::seconds(60))) << c.name;
        EXPECT_EQ(imported.has_value(), c.imports) << c.name;
        // On success the error must still be empty, which also catches a failure callback that
        // fires besides the success one.
        EXPECT_EQ(error, c.imports ? QString() : CanvasVideoImporter::failureMessage()) << c.name;
        if (imported) {
            EXPECT_EQ(imported->durationLabel(), QStringLiteral("0:10"));
            EXPECT_TRUE(imported->posterData.has_value());
        }
    }
}
