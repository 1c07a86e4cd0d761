// The libraries depend one way, from the ground up. This reads the library
// graph the build wrote (every library, what it links, which files it holds)
// and every #include of those files, and fails on a cycle between libraries,
// on an include of a file that belongs to a library the includer does not
// depend on, and on Widgets code outside the user-interface libraries.

#include <QDir>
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

const QString kWidgets = QStringLiteral("Qt6::Widgets");
const QString kCore = QStringLiteral("quorvel_core");

struct LibraryGraph {
    QStringList libraries;                    // in declaration order
    QHash<QString, QStringList> links;        // library -> libraries and Qt components it links
    QHash<QString, QString> owner;            // file under src/ -> library
    QString root;                             // the src/ folder
    QString widgetHeaders;                    // Qt's Widgets include folder
};

struct Include {
    QString name;
    bool angled = false;
};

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
        const QString value = line.mid(space + 1);
        if (key == QStringLiteral("root"))
            graph.root = value;
        else if (key == QStringLiteral("widgets_headers"))
            graph.widgetHeaders = value;
        else if (key == QStringLiteral("library")) {
            current = value;
            graph.libraries.append(current);
            graph.links[current];
        } else if (key == QStringLiteral("link"))
            graph.links[current].append(value);
        else if (key == QStringLiteral("source"))
            graph.owner.insert(value, current);
    }
    return graph;
}

QList<Include> includesOf(const QString& path)
{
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
    QSet<QString> seen;
    QStringList pending{library};
    while (!pending.isEmpty()) {
        const QString next = pending.takeLast();
        if (seen.contains(next))
            continue;
        seen.insert(next);
        pending.append(graph.links.value(next));
    }
    return seen;
}

QStringList cycles(const LibraryGraph& graph)
{
    QStringList found;
    QHash<QString, int> state; // 1 on the path, 2 finished
    QStringList path;
    std::function<void(const QString&)> visit = [&](const QString& library) {
        state[library] = 1;
        path.append(library);
        for (const QString& next : graph.links.value(library)) {
            if (!graph.links.contains(next))
                continue;
            if (state.value(next) == 1)
                found.append(path.mid(path.indexOf(next)).join(QStringLiteral(" -> ")) + QStringLiteral(" -> ") + next);
            else if (state.value(next) == 0)
                visit(next);
        }
        path.removeLast();
        state[library] = 2;
    };
    for (const QString& library : graph.libraries)
        if (state.value(library) == 0)
            visit(library);
    return found;
}

bool isWidgetsHeader(const LibraryGraph& graph, const QString& name)
{
    if (name.startsWith(QStringLiteral("QtWidgets")))
        return true;
    return !graph.widgetHeaders.isEmpty() && !name.contains(u'/') && QFileInfo::exists(graph.widgetHeaders + u'/' + name);
}

// The broken rules, one line each. `readIncludes` gives the includes of a file
// under src/.
QStringList violations(const LibraryGraph& graph, const std::function<QList<Include>(const QString&)>& readIncludes)
{
    QStringList found = cycles(graph);
    QHash<QString, QSet<QString>> allowed;
    for (const QString& library : graph.libraries)
        allowed.insert(library, reachable(graph, library));

    for (const QString& library : graph.libraries) {
        const bool widgets = graph.links.value(library).contains(kWidgets);
        if (widgets && allowed.value(kCore).contains(library))
            found.append(library + QStringLiteral(" links Qt Widgets but is part of ") + kCore);
    }

    for (auto it = graph.owner.cbegin(); it != graph.owner.cend(); ++it) {
        const QString& file = it.key();
        const QString& library = it.value();
        const QString folder = QFileInfo(file).path();
        for (const Include& include : readIncludes(file)) {
            if (include.angled) {
                if (isWidgetsHeader(graph, include.name) && !graph.links.value(library).contains(kWidgets))
                    found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes the Widgets header <") + include.name + u'>');
                continue;
            }
            QString target = QDir::cleanPath(folder + u'/' + include.name);
            if (!graph.owner.contains(target))
                target = QDir::cleanPath(include.name);
            const auto owner = graph.owner.constFind(target);
            if (owner == graph.owner.cend()) {
                if (!graph.root.isEmpty() && QFileInfo::exists(graph.root + u'/' + target))
                    found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes ") + target + QStringLiteral(", which is in no library"));
                continue;
            }
            if (!allowed.value(library).contains(owner.value()))
                found.append(file + QStringLiteral(" (") + library + QStringLiteral(") includes ") + target + QStringLiteral(" of ") + owner.value() +
                             QStringLiteral(", which it does not depend on"));
        }
    }
    found.sort();
    return found;
}

// A small graph: `base` below `engine` below `document`, `ui` above a `core`
// group of the three.
LibraryGraph sampleGraph()
{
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
                   {"view/view.cpp", "ui"}};
    return graph;
}

struct GraphCase {
    const char* name;
    std::function<void(LibraryGraph&, QHash<QString, QList<Include>>&)> change;
    QStringList expected;
};

void PrintTo(const GraphCase& graphCase, std::ostream* out)
{
    *out << graphCase.name;
}

class LibraryGraphRules : public ::testing::TestWithParam<GraphCase> {};

TEST_P(LibraryGraphRules, ReportsWhatBreaksTheOneWayGraph)
{
    LibraryGraph graph = sampleGraph();
    QHash<QString, QList<Include>> includes{
        {"engine/engine.cpp", {{"engine/engine.h"}, {"values/value.h"}, {"QRectF", true}}},
        {"document/document.h", {{"engine/engine.h"}}},
        {"view/view.cpp", {{"document/document.h"}, {"QWidget", true}}},
    };
    GetParam().change(graph, includes);
    graph.widgetHeaders = {};
    const QStringList found =
        violations(graph, [&](const QString& file) { return includes.value(file); });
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
                  {"engine links Qt Widgets but is part of quorvel_core"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryGraph, TheBuildsLibrariesDependOneWay)
{
    const LibraryGraph graph = readGraph(QStringLiteral(QUORVEL_LAYERS_FILE));
    ASSERT_FALSE(graph.root.isEmpty()) << "no library graph at " << QUORVEL_LAYERS_FILE;
    ASSERT_TRUE(graph.libraries.contains(kCore));
    ASSERT_FALSE(graph.widgetHeaders.isEmpty());
    // The element values sit below the engine, the editing document above it.
    EXPECT_EQ(graph.owner.value("document/canvas_element.h"), "quorvel_element_values");
    EXPECT_EQ(graph.owner.value("document/canvas_document.h"), "quorvel_document");
    EXPECT_TRUE(reachable(graph, "quorvel_document").contains("quorvel_canvas_engine"));

    const QStringList found =
        violations(graph, [&](const QString& file) { return includesOf(graph.root + u'/' + file); });
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

} // namespace
