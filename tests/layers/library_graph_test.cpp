// The libraries depend one way, from the ground up, and a library is a folder.
// This reads the library graph the build wrote (every library, its folder,
// what it links, which files it holds) and every #include of those files, and
// fails on a cycle between libraries, on an include of a file that belongs to
// a library the includer does not depend on, on Widgets code outside the
// user-interface libraries, on a file compiled by a library other than the one
// whose folder holds it, and on a source file that no library compiles.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Compared whole with the `link` values of the graph file. If the build spelled the component
// differently, the core rule in violations would go silent and angled includes of Widgets headers
// would be reported even for the user interface.
const QString kWidgets = QStringLiteral("Qt6::Widgets");
// The group library that marks the part without Widgets: violations takes all that is reachable
// from it as core. In a graph without this name that set is empty and the rule reports nothing, so
// the test on the real graph first asserts that it is there.
const QString kCore = QStringLiteral("quorvel_core");

struct LibraryGraph {
    QStringList libraries;                    // in declaration order
    // The keys double as the set of known libraries. Values may also name Qt components, which
    // have no key of their own; cycles relies on that difference.
    QHash<QString, QStringList> links;        // library -> libraries and Qt components it links
    // Holds one library per file: a second `source` line for the same path replaces the first.
    QHash<QString, QString> owner;            // file under src/ -> library
    QHash<QString, QString> folder;           // library -> its folder under src/ (none for the executable)
    QString root;                             // the src/ folder
    // When empty, isWidgetsHeader does not look on disk and goes by the QtWidgets prefix alone.
    QString widgetHeaders;                    // Qt's Widgets include folder
};

struct Include {
    QString name;
    bool angled = false;
};

// Reads lines of the form "key value". The order matters: `folder`, `link` and `source` lines
// belong to the last `library` line before them, so "library a", "link b" records that a links b.
// Unknown keys are ignored. A file that cannot be opened gives an empty graph, which callers
// recognise by its empty root.
LibraryGraph readGraph(const QString& path)
{
    LibraryGraph graph;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return graph;
    QString current;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString key = line.left(space);
        // Splits at the first space, so a value, such as a path, may itself contain spaces.
        const QString value = line.mid(space + 1);
        if (key == QStringLiteral("root"))
            graph.root = value;
        else if (key == QStringLiteral("widgets_headers"))
            graph.widgetHeaders = value;
        else if (key == QStringLiteral("library")) {
            current = value;
            graph.libraries.append(current);
            // Naming the entry creates it, so a library without any `link` line still gets a key
            // and counts as a library.
            graph.links[current];
        } else if (key == QStringLiteral("folder"))
            graph.folder.insert(current, value);
        else if (key == QStringLiteral("link"))
            graph.links[current].append(value);
        else if (key == QStringLiteral("source"))
            graph.owner.insert(value, current);
    }
    return graph;
}

// Works on the text alone: conditions such as #if are not evaluated, so an include in an inactive
// branch is found as well.
QList<Include> includesOf(const QString& path)
{
    // Capture 1 is the opening delimiter and capture 2 the name: `#include <QHash>` gives "<" and
    // "QHash". Without MultilineOption, ^ would match just at the start of the file.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"),
                                            QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QList<Include> found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        found.append({match.captured(2), match.captured(1) == u"<"});
    }
    return found;
}

// Every library reachable from `library` through its links, itself included.
QSet<QString> reachable(const LibraryGraph& graph, const QString& library)
{
    // Qt components enter the set too, since links are followed by name and an unknown name has no
    // further links. In the sample graph, document reaches document, engine, base and Qt6::Core.
    // That is why violations can ask the same set for both libraries and Qt6::Widgets.
    QSet<QString> seen;
    QStringList pending{library};
    while (!pending.isEmpty()) {
        const QString next = pending.takeLast();
        // A library may be queued several times, through a shared dependency or a cycle. Skipping
        // the ones already seen keeps the loop finite.
        if (seen.contains(next))
            continue;
        seen.insert(next);
        pending.append(graph.links.value(next));
    }
    return seen;
}

// Depth-first walk in which a link to a library still on the path closes a cycle. With document
// added to the links of engine, the walk goes engine, document and meets engine again, which gives
// "engine -> document -> engine". Finished libraries are not walked again, so a cycle is not
// repeated for each library that leads into it.
QStringList cycles(const LibraryGraph& graph)
{
    QStringList found;
    QHash<QString, int> state; // 1 on the path, 2 finished
    QStringList path;
    // A std::function rather than a plain lambda, because the body has to call itself by name.
    std::function<void(const QString&)> visit = [&](const QString& library) {
        state[library] = 1;
        path.append(library);
        for (const QString& next : graph.links.value(library)) {
            // Qt components have no entry in links and cannot lead back to a library.
            if (!graph.links.contains(next))
                continue;
            // Cuts the path at the first occurrence of the library met again, dropping those that
            // merely led to the cycle.
            if (state.value(next) == 1)
                found.append(path.mid(path.indexOf(next)).join(QStringLiteral(" -> ")) + QStringLiteral(" -> ") + next);
            else if (state.value(next) == 0)
                visit(next);
        }
        path.removeLast();
        state[library] = 2;
    };
    // Starting from every unvisited library also reaches parts of the graph that nothing else
    // links.
    for (const QString& library : graph.libraries)
        if (state.value(library) == 0)
            visit(library);
    return found;
}

bool isWidgetsHeader(const LibraryGraph& graph, const QString& name)
{
    // Covers both the module header <QtWidgets> and the long form <QtWidgets/QWidget>.
    if (name.startsWith(QStringLiteral("QtWidgets")))
        return true;
    // The empty check has to come first, or the name would be looked up in the root of the file
    // system.
    return !graph.widgetHeaders.isEmpty() && !name.contains(u'/') && QFileInfo::exists(graph.widgetHeaders + u'/' + name);
}

// The library whose folder holds `file`: the deepest library folder that
// contains it, or nothing when it lies in no library's folder.
QString folderOwner(const LibraryGraph& graph, const QString& file)
{
    QString best;
    qsizetype bestLength = -1;
    for (auto it = graph.folder.cbegin(); it != graph.folder.cend(); ++it) {
        // The slash keeps a folder `ui` from claiming a file in `ui_parts/`.
        const QString prefix = it.value() + u'/';
        // The longest prefix wins whatever order the hash yields. For view/parts/part.cpp,
        // "view/parts/" (11 characters) beats "view/" (5).
        if (file.startsWith(prefix) && prefix.size() > bestLength) {
            best = it.key();
            bestLength = prefix.size();
        }
    }
    return best;
}

// Each file sits in the folder of the library that compiles it; files of the
// executable sit directly in src/; every source file on disk is compiled.
QStringList placementViolations(const LibraryGraph& graph, const QStringList& filesOnDisk)
{
    QStringList found;
    for (auto it = graph.owner.cbegin(); it != graph.owner.cend(); ++it) {
        const QString& file = it.key();
        const QString& library = it.value();
        const QString holder = folderOwner(graph, file);
        // A library without a folder is treated as the executable, whose files may not contain a
        // slash: main.cpp passes, view/main_window.cpp does not.
        if (!graph.folder.contains(library)) {
            if (file.contains(u'/'))
                found.append(file + QStringLiteral(" (") + library + QStringLiteral(") lies in a library folder, not directly in src/"));
        } else if (holder.isEmpty()) {
            found.append(file + QStringLiteral(" (") + library + QStringLiteral(") lies outside the library folder ") + graph.folder.value(library));
        } else if (holder != library) {
            found.append(file + QStringLiteral(" (") + library + QStringLiteral(") lies in the folder of ") + holder);
        }
    }
    // Runs from disk to owner. An owned file that is absent from the list is not reported, and an
    // empty list turns this check off.
    for (const QString& file : filesOnDisk)
        if (!graph.owner.contains(file))
            found.append(file + QStringLiteral(" is compiled by no library"));
    return found;
}

// The broken rules, one line each. `readIncludes` gives the includes of a file
// under src/; `filesOnDisk` the source files found under src/.
QStringList violations(const LibraryGraph& graph, const std::function<QList<Include>(const QString&)>& readIncludes,
                       const QStringList& filesOnDisk = {})
{
    QStringList found = cycles(graph);
    found += placementViolations(graph, filesOnDisk);
    QHash<QString, QSet<QString>> allowed;
    for (const QString& library : graph.libraries)
        allowed.insert(library, reachable(graph, library));

    for (const QString& library : graph.libraries) {
        // Looks at direct links, so the report names the library that brings Widgets in, not those
        // above it that inherit the link.
        const bool widgets = graph.links.value(library).contains(kWidgets);
        if (widgets && allowed.value(kCore).contains(library))
            found.append(library + QStringLiteral(" links Qt Widgets but is part of ") + kCore);
    }

    for (auto it = graph.owner.cbegin(); it != graph.owner.cend(); ++it) {
        const QString& file = it.key();
        const QString& library = it.value();
        // For a file directly in src/ this is ".", which cleanPath removes again below.
        const QString folder = QFileInfo(file).path();
        for (const Include& include : readIncludes(file)) {
            if (include.angled) {
                // The set is transitive, so a library may include Widgets headers when something
                // it links brings Widgets in. Other angled includes are not judged.
                if (isWidgetsHeader(graph, include.name) && !allowed.value(library).contains(kWidgets))
                    found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes the Widgets header <") + include.name + u'>');
                continue;
            }
            // Tries the folder of the including file first, then src/. From engine/engine.cpp,
            // "engine.h" resolves to engine/engine.h; "document/document.h" first gives
            // engine/document/document.h, which nobody owns, and then matches from src/. cleanPath
            // also folds "../", so the result compares equal to the keys of owner.
            QString target = QDir::cleanPath(folder + u'/' + include.name);
            if (!graph.owner.contains(target))
                target = QDir::cleanPath(include.name);
            const auto owner = graph.owner.constFind(target);
            if (owner == graph.owner.cend()) {
                // A quoted name that no library owns is reported if it exists under src/, and
                // otherwise skipped. The sample graph has no root, so its cases stay off the disk.
                if (!graph.root.isEmpty() && QFileInfo::exists(graph.root + u'/' + target))
                    found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes ") + target + QStringLiteral(", which is in no library"));
                continue;
            }
            // A library reaches itself, so includes among its own files pass.
            if (!allowed.value(library).contains(owner.value()))
                found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes ") + target + QStringLiteral(" of ") + owner.value() +
                             QStringLiteral(", which it does not depend on"));
        }
    }
    // The order of a QHash is not stable between runs; sorting makes the result comparable as
    // text.
    found.sort();
    return found;
}

// A small graph: `base` below `engine` below `document`, `ui` above a `core`
// group of the three.
LibraryGraph sampleGraph()
{
    // Unchanged, this graph has to satisfy all the rules, because most cases alter one thing and
    // expect just the reports that follow from it.
    LibraryGraph graph;
    graph.libraries = {"base", "engine", "document", "quorvel_core", "ui"};
    graph.links = {{"base", {"Qt6::Core"}},
                   {"engine", {"base"}},
                   {"document", {"engine", "base"}},
                   {"quorvel_core", {"base", "engine", "document"}},
                   {"ui", {"quorvel_core", "Qt6::Widgets"}}};
    graph.owner = {{"values/value.h", "base"},
                   {"engine/engine.h", "engine"},
                   {"engine/engine.cpp", "engine"},
                   {"document/document.h", "document"},
                   {"view/view.cpp", "ui"},
                   {"main.cpp", "app"}};
    // quorvel_core has no folder because it compiles no file. app has none either, which makes it
    // the executable for the placement rule.
    graph.folder = {{"base", "values"}, {"engine", "engine"}, {"document", "document"}, {"ui", "view"}};
    graph.libraries.append("app");
    graph.links["app"] = {"ui"};
    return graph;
}

struct GraphCase {
    const char* name;
    // Edits the fresh graph and the include lists before the rules run.
    std::function<void(LibraryGraph&, QHash<QString, QList<Include>>&)> change;
    // Must be in sorted order, as violations returns its lines sorted.
    QStringList expected;
    QStringList extraFilesOnDisk = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of its raw bytes.
void PrintTo(const GraphCase& graphCase, std::ostream* out)
{
    *out << graphCase.name;
}

class LibraryGraphRules : public ::testing::TestWithParam<GraphCase> {};

TEST_P(LibraryGraphRules, ReportsWhatBreaksTheOneWayGraph)
{
    LibraryGraph graph = sampleGraph();
    // Stands in for reading files. A path without an entry has no includes, and an entry without a
    // second value is a quoted include.
    QHash<QString, QList<Include>> includes{
        {"engine/engine.cpp", {{"engine/engine.h"}, {"values/value.h"}, {"QRectF", true}}},
        {"document/document.h", {{"engine/engine.h"}}},
        {"view/view.cpp", {{"document/document.h"}, {"QWidget", true}}},
    };
    // Taken before the change runs, so files that a case adds to owner are missing here. That does
    // no harm, as only files on disk without an owner are reported.
    QStringList filesOnDisk = graph.owner.keys() + GetParam().extraFilesOnDisk;
    GetParam().change(graph, includes);
    // Keeps the result independent of the Qt installed on the machine: bare names such as QWidget
    // are not looked up.
    graph.widgetHeaders = {};
    const QStringList found =
        violations(graph, [&](const QString& file) { return includes.value(file); }, filesOnDisk);
    EXPECT_EQ(found.join(u'\n').toStdString(), GetParam().expected.join(u'\n').toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryGraphRules,
    ::testing::Values(
        GraphCase{"OneWay", [](auto&, auto&) {}, {}},
        GraphCase{"IncludeUpALayer",
                  [](auto&, auto& includes) { includes["engine/engine.cpp"].append({"document/document.h"}); },
                  {"engine/engine.cpp (engine) includes document/document.h of document, which it does not depend on"}},
        GraphCase{"IncludeBesideTheFolder",
                  [](auto&, auto& includes) { includes["engine/engine.cpp"].append({"engine.h"}); },
                  {}},
        GraphCase{"LinkCycle", [](auto& graph, auto&) { graph.links["engine"].append("document"); },
                  {"engine -> document -> engine"}},
        GraphCase{"WidgetsInCore",
                  [](auto&, auto& includes) { includes["engine/engine.cpp"].append({"QtWidgets/QWidget", true}); },
                  {"engine/engine.cpp (engine) includes the Widgets header <QtWidgets/QWidget>"}},
        GraphCase{"CoreLinksWidgets", [](auto& graph, auto&) { graph.links["engine"].append("Qt6::Widgets"); },
                  {"engine links Qt Widgets but is part of quorvel_core"}},
        GraphCase{"FileInAnotherLibrarysFolder", [](auto& graph, auto&) { graph.owner["engine/stray.cpp"] = "document"; },
                  {"engine/stray.cpp (document) lies in the folder of engine"}},
        GraphCase{"FileOutsideEveryLibraryFolder", [](auto& graph, auto&) { graph.owner["misc/thing.cpp"] = "engine"; },
                  {"misc/thing.cpp (engine) lies outside the library folder engine"}},
        GraphCase{"ExecutableFileInALibraryFolder", [](auto& graph, auto&) { graph.owner["view/main_window.cpp"] = "app"; },
                  {"view/main_window.cpp (app) lies in a library folder, not directly in src/"}},
        GraphCase{"NestedLibraryOwnsItsFolder",
                  [](auto& graph, auto&) {
                      graph.libraries.append("view_parts");
                      graph.folder["view_parts"] = "view/parts";
                      graph.links["view_parts"] = {"document"};
                      // The file also lies below view/, the folder of ui. The case passes because
                      // the deeper folder decides.
                      graph.owner["view/parts/part.cpp"] = "view_parts";
                  },
                  {}},
        GraphCase{"NestedLibraryFileCompiledByTheOuterOne",
                  [](auto& graph, auto&) {
                      graph.libraries.append("view_parts");
                      graph.folder["view_parts"] = "view/parts";
                      graph.links["view_parts"] = {"document"};
                      graph.owner["view/parts/part.cpp"] = "ui";
                  },
                  {"view/parts/part.cpp (ui) lies in the folder of view_parts"}},
        GraphCase{"SourceFileInNoLibrary", [](auto&, auto&) {}, {"document/orphan.cpp is compiled by no library"},
                  {"document/orphan.cpp"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryGraph, TheBuildsLibrariesDependOneWay)
{
    const LibraryGraph graph = readGraph(QStringLiteral(QUORVEL_LAYERS_FILE));
    // An unread graph is empty and would break no rule, so without these assertions the test would
    // pass having checked nothing.
    ASSERT_FALSE(graph.root.isEmpty()) << "no library graph at " << QUORVEL_LAYERS_FILE;
    ASSERT_TRUE(graph.libraries.contains(kCore));
    ASSERT_FALSE(graph.widgetHeaders.isEmpty());
    // The element values sit below the engine, the editing document above it.
    EXPECT_EQ(graph.owner.value("values/canvas_element.h"), "quorvel_values");
    EXPECT_EQ(graph.owner.value("document/canvas_document.h"), "quorvel_document");
    EXPECT_EQ(graph.folder.value("quorvel_ui"), "ui");
    EXPECT_TRUE(reachable(graph, "quorvel_document").contains("quorvel_canvas_engine"));

    QStringList filesOnDisk;
    const QDir root(graph.root);
    // Paths are made relative to the root because owner uses that form; absolute ones would all
    // count as compiled by no library.
    for (QDirIterator it(graph.root, {"*.h", "*.cpp", "*.qrc"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        filesOnDisk.append(root.relativeFilePath(it.next()));
    // An empty list would turn off the search for uncompiled files.
    ASSERT_FALSE(filesOnDisk.isEmpty());

    const QStringList found = violations(
        graph, [&](const QString& file) { return includesOf(graph.root + u'/' + file); }, filesOnDisk);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

} // namespace
