// How AI sections read on a board: the layout report, the grouping check,
// the anchor of new sections and the heading notes over them.
#include "ai/write/quorvel_write_service.h"

#include "elements/note_text_layout.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid_text.h"
#include "search/signals/reference_clusterer.h"
#include "search/signals/reference_label_graph.h"
#include "search/types/reference_record.h"
#include "values/canonical_text.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The order of the tests matters, because each dereference relies on the test before it. A true
// answer means provenance and a non-empty section exist, so callers read the section without
// testing again.
bool isAISectionMember(const CanvasElement& element)
{
    return element.provenance && element.provenance->author == ElementProvenance::Author::AI && !element.provenance->adoptedAt
           && element.provenance->section && !element.provenance->section->isEmpty();
}

// Chooses by kind and not by content, so a note with empty text gives an empty name rather than
// falling through to the file name.
QString layoutItemName(const CanvasElement& element)
{
    const CanvasElementKind& kind = element.kind;
    if (const QString* text = kind.noteText())
        return graphemePrefix(*text, 30);
    if (const LinkCardData* link = kind.linkData())
        return graphemePrefix(link->title, 30);
    if (const FontElementData* font = kind.fontData())
        return font->family;
    return element.originalFilename ? graphemePrefix(*element.originalFilename, 30) : QStringLiteral("item");
}

ReferenceRecord groupingRecord(const CanvasElement& element, const QUuid& board)
{
    ReferenceRecord record;
    record.boardID = board;
    record.elementID = element.id;
    // Composed once: the label graph and the clusterer key everything by it.
    record.cachedID = ReferenceRecord::composeID(board, element.id);
    record.x = element.position.x();
    record.y = element.position.y();
    record.width = element.size.width();
    record.height = element.size.height();
    // Only what the label graph and the clusterer read: the kind, the note's
    // text, the rectangle and the section.
    if (const QString* text = element.kind.noteText()) {
        record.kind = QStringLiteral("note");
        record.canvasText = *text;
    } else {
        // Whatever has no note text goes in as an image, links and fonts included.
        record.kind = QStringLiteral("image");
    }
    // An adopted element gets no section field, so the grouping check doesn't see the title it was
    // written under.
    if (isAISectionMember(element))
        record.fields.insert(QStringLiteral("quorvel.section"), *element.provenance->section);
    return record;
}

// To the nearest 1/parts, halves away from zero; dividing at the end keeps
// 1.2 the same double as the literal (12 * 0.1 is not).
double roundedTo(double value, double parts)
{
    // For example, 0.256 with 100 parts gives round(25.6) / 100 = 0.26.
    return std::round(value * parts) / parts;
}

} // namespace

// ---- Headings ----

NoteStyle QuorvelWriteService::headingStyle(double wrapWidth)
{
    NoteStyle style;
    style.background = NoteColor{0.98, 0.976, 0.965};
    style.foreground = NoteColor{0.18, 0.2, 0.23};
    // The size of 32 and the transparent background below are what isSectionHeading looks for (28
    // or more, and transparent). Changing either can stop written headings from being recognised,
    // and layoutReport would then count them as items.
    style.fontSize = 32;
    style.wrapWidth = wrapWidth;
    style.noiseEnabled = false;
    style.transparentBackground = true;
    return style;
}

// Measures with headingStyle itself, so the height matches the note that headingNote builds later,
// as long as its frame keeps the same wrap width.
BoardLayoutEngine::HeadingMeasure QuorvelWriteService::headingMeasure()
{
    return [](const QString& text, double wrapWidth) { return NoteTextLayout::size(text, headingStyle(wrapWidth)).height(); };
}

// Goes by look alone and not by author, so a user's own large transparent note of up to 160
// graphemes counts as a heading too.
bool QuorvelWriteService::isSectionHeading(const CanvasElement& element)
{
    const QString* text = element.kind.noteText();
    return text && element.noteStyle.transparentBackground && element.noteStyle.fontSize >= 28 && graphemeCount(*text) <= 160;
}

CanvasElement QuorvelWriteService::headingNote(const Call& call, const QString& title, const CanvasRect& frame, qint64 zIndex) const
{
    CanvasElement note(QPointF(frame.x, frame.y), QSizeF(frame.width, frame.height), zIndex, CanvasElementKind::note(title));
    note.noteStyle = headingStyle(frame.width);
    note.provenance = provenance(call);
    // The heading carries its own title as its section. For a title of up to 160 graphemes this
    // doesn't add to the section's item count, since layoutReport skips headings first.
    note.provenance->section = title;
    return note;
}

// ---- Beside an existing group ----

QSet<QUuid> QuorvelWriteService::groupIgnoring(const ReferenceCluster& cluster)
{
    // Gathers the element ids of the cluster's label and members. References that don't parse are
    // left out, and a label that is also a member is held once.
    QSet<QUuid> ignoring;
    if (cluster.labelID) {
        if (const auto parsed = parseReference(*cluster.labelID))
            ignoring.insert(parsed->second);
    }
    for (const QString& member : cluster.memberIDs) {
        if (const auto parsed = parseReference(member))
            ignoring.insert(parsed->second);
    }
    return ignoring;
}

// Items being placed may already stand on the board, so they are taken out of both the group and
// the obstacles. Otherwise their old positions would stretch the group's rectangle or block the
// new spot.
QHash<QUuid, CanvasRect> QuorvelWriteService::appendBeside(const QList<BoardLayoutEngine::Item>& items,
                                                           const ReferenceCluster& group, const QList<CanvasElement>& elements)
{
    QSet<QUuid> placing;
    for (const BoardLayoutEngine::Item& item : items)
        placing.insert(item.id);
    QSet<QUuid> own = groupIgnoring(group);
    // With a group of L, A and B where B is being placed, own becomes L and A, so the group stands
    // where those two are.
    own.subtract(placing);
    std::optional<CanvasRect> standing;
    QList<CanvasElement> avoiding;
    avoiding.reserve(elements.size());
    for (const CanvasElement& element : elements) {
        if (placing.contains(element.id))
            continue;
        if (own.contains(element.id)) {
            const CanvasRect rect = CanvasRect::from(element.rect());
            standing = standing ? standing->united(rect) : rect.standardized();
        }
        // The group's own elements stay in this list as well; the engine gets their ids in own and
        // can tell them from the other obstacles.
        avoiding.append(element);
    }
    // The cluster's bounds serve only when none of its remaining elements is on the list, for
    // example when every member is being placed.
    const CanvasRect rect = standing ? *standing : CanvasRect::from(group.bounds).standardized();
    return BoardLayoutEngine::append(items, rect, avoiding, own);
}

// Caps each side separately, so the proportions can change: 8192 x 2048 becomes 4096 x 2048.
QSizeF QuorvelWriteService::writtenSize(QSizeF size)
{
    constexpr double largest = 4096;
    return QSizeF(std::min(size.width(), largest), std::min(size.height(), largest));
}

// ---- Layout report ----

QuorvelWriteService::LayoutReport QuorvelWriteService::layoutReport(const QList<CanvasElement>& elements)
{
    // One pass over the elements that aren't headings gathers the bounds, the summed area and a
    // count for each section; the ratios and the single-item titles follow from these. If there is
    // no such element, the report keeps its defaults.
    LayoutReport report;
    std::optional<CanvasRect> bounds;
    double area = 0;
    QHash<QString, int> counts;
    QHash<QString, QString> titles;
    QStringList order;
    for (const CanvasElement& element : elements) {
        if (isSectionHeading(element))
            continue;
        const CanvasRect rect(element.position.x(), element.position.y(), element.size.width(), element.size.height());
        bounds = bounds ? bounds->united(rect) : rect.standardized();
        // Overlapping items are each counted in full, so coverage can exceed 1: two 100 x 100
        // items in the same place give 20000 / 10000 = 2.
        area += element.size.width() * element.size.height();
        if (isAISectionMember(element)) {
            // Sections are matched without regard to case, so "Logos" and "logos" are two items of
            // one section, reported under the spelling met first.
            const QString key = element.provenance->section->toLower();
            if (!counts.contains(key)) {
                titles.insert(key, *element.provenance->section);
                order.append(key);
            }
            // A new key starts at 0 here, so the contains() test above has to run before this line
            // creates it.
            counts[key] += 1;
        }
    }
    if (!bounds)
        return report;
    const double boundsArea = bounds->width * bounds->height;
    // A zero area leaves coverage at 0, which warnings() doesn't treat as sparse.
    report.coverage = boundsArea > 0 ? area / boundsArea : 0;
    report.aspect = bounds->height > 0 ? bounds->width / bounds->height : 0;
    for (const QString& key : order) {
        if (counts.value(key) == 1)
            report.singleItemSections.append(titles.value(key));
    }
    // Sorting makes the report independent of element order. Comparing by code point differs from
    // QString's own order by UTF-16 unit, which puts characters beyond U+FFFF before those from
    // U+E000 to U+FFFF.
    std::sort(report.singleItemSections.begin(), report.singleItemSections.end(),
              [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
    return report;
}

QStringList QuorvelWriteService::LayoutReport::warnings() const
{
    QStringList texts;
    if (!singleItemSections.isEmpty()) {
        QStringList quoted;
        // At most four titles are quoted, so the message can name fewer sections than value()
        // lists.
        for (const QString& title : singleItemSections.mid(0, 4))
            quoted.append(QStringLiteral("\u201C") + title + QStringLiteral("\u201D"));
        texts.append(QStringLiteral("Sections with a single item (") + quoted.join(QStringLiteral(", "))
                     + QStringLiteral(") look scattered; merge each into a related section, or give it 3+ items."));
    }
    // The percentage is truncated and not rounded: a coverage of 0.199 reads as about 19%.
    if (coverage > 0 && coverage < 0.25)
        texts.append(QStringLiteral("The board is sparse (items fill about ") + QString::number(static_cast<int>(coverage * 100))
                     + QStringLiteral("% of its area); consider fewer, fuller sections."));
    return texts;
}

JsonObject QuorvelWriteService::LayoutReport::value() const
{
    JsonArray titles;
    for (const QString& title : singleItemSections)
        titles.emplace_back(title);
    // Rounding is for the reply only. warnings() tests the unrounded figures, so 0.249 is given as
    // 0.25 here and still counts as sparse.
    return JsonObject{{QStringLiteral("coverage"), roundedTo(coverage, 100)},
                      {QStringLiteral("aspect"), roundedTo(aspect, 10)},
                      {QStringLiteral("single_item_sections"), titles}};
}

// ---- Grouping check ----

QList<QuorvelWriteService::GroupingMismatch> QuorvelWriteService::groupingMismatches(const QHash<QUuid, QString>& wanted,
                                                                                     const QList<CanvasElement>& elements,
                                                                                     const BoardInfo& board)
{
    // Groups the elements with the label graph and the clusterer, then compares the group each
    // wanted id lands in with the title asked for. With nothing wanted, that work is skipped
    // altogether.
    if (wanted.isEmpty())
        return {};
    QList<ReferenceRecord> records;
    records.reserve(elements.size());
    // The first element of each id names it in a message.
    QHash<QUuid, const CanvasElement*> named;
    named.reserve(elements.size());
    for (const CanvasElement& element : elements) {
        records.append(groupingRecord(element, board.id));
        if (!named.contains(element.id))
            named.insert(element.id, &element);
    }
    // All elements take part and not just the wanted ones, so that the groups come from the board
    // as it stands.
    const QList<ReferenceLabelGraph::Edge> edges = ReferenceLabelGraph::edges(records);
    const QList<ReferenceCluster> clusters = ReferenceClusterer::clusters(records, edges, 0.8, 2);

    // Every member id is this board's reference text of one record.
    QHash<QString, QString> actual;
    actual.reserve(records.size());
    for (const ReferenceCluster& cluster : clusters) {
        // A cluster without a title stores an empty string, and an element in no cluster has no
        // entry. Both read as empty below and are reported as "no group".
        for (const QString& member : cluster.memberIDs)
            actual.insert(member, cluster.title.value_or(QString()));
    }

    // In the order of the element ids, so that messages come out the same
    // on every run.
    QList<std::pair<QString, QUuid>> ids;
    ids.reserve(wanted.size());
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        ids.append({uuidText(it.key()), it.key()});
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The lookup key has to match the text that composeID gave the records, board first and then
    // element.
    const QString boardText = uuidText(board.id) + u':';
    QHash<QString, QString> cutTitles;
    QList<GroupingMismatch> mismatches;
    for (const auto& [text, id] : std::as_const(ids)) {
        const QString& title = *wanted.constFind(id);
        const QString group = actual.value(boardText + text);
        // Group titles are cut to their first 80 characters.
        auto cut = cutTitles.constFind(title);
        // Several ids can share a title, so its cut form is worked out once and kept.
        if (cut == cutTitles.constEnd())
            cut = cutTitles.insert(title, graphemePrefix(title.trimmed(), 80));
        // Case and outer spaces don't count as a difference. A wanted title made only of spaces is
        // content with an element in no group.
        if (cut->compare(group.trimmed(), Qt::CaseInsensitive) == 0)
            continue;
        const auto element = named.constFind(id);
        // A wanted id that isn't among the elements is reported under the name "item".
        const QString name = element == named.constEnd() ? QStringLiteral("item") : layoutItemName(**element);
        mismatches.append(GroupingMismatch{name, title, group.isEmpty() ? QStringLiteral("no group") : group});
    }
    return mismatches;
}

// ---- Where new sections go ----

CanvasPoint QuorvelWriteService::anchor(const BoardInfo& board, const std::optional<std::pair<QUuid, QUuid>>& near,
                                        const QList<CanvasElement>& elements, const UserDefaults* defaults)
{
    // The choices are tried in order: beside the near element, the board's saved camera, then
    // beyond everything on the board. A near reference to another board, or to an element that
    // isn't on the list, falls through to the next choice. An empty board answers the origin
    // before the camera is looked at.
    if (near && near->first == board.id) {
        for (const CanvasElement& element : elements) {
            // An element at x 100 and y 0, 300 wide and 200 high, gives {800, 100}: 400 clear of
            // its right edge and level with its middle.
            if (element.id == near->second)
                return {element.position.x() + element.size.width() + 400, element.position.y() + element.size.height() * 0.5};
        }
    }
    if (elements.isEmpty())
        return {0, 0};
    const UserDefaults& settings = defaults ? *defaults : UserDefaults::standard();
    if (const auto camera = settings.array(QStringLiteral("quorvel.camera.") + uuidText(board.id)); camera && camera->size() == 3) {
        // The saved array counts only if all three entries are finite numbers, although the third
        // takes no part in the point.
        const bool finite = std::all_of(camera->cbegin(), camera->cend(),
                                        [](const QJsonValue& v) { return v.isDouble() && std::isfinite(v.toDouble()); });
        if (finite)
            return {camera->at(0).toDouble(), camera->at(1).toDouble()};
    }
    // first() needs a non-empty list, which the early return above ensures.
    CanvasRect all(elements.first().position.x(), elements.first().position.y(), elements.first().size.width(),
                   elements.first().size.height());
    for (const CanvasElement& element : elements)
        all = all.united(CanvasRect(element.position.x(), element.position.y(), element.size.width(), element.size.height()));
    return {all.maxX() + 600, all.midY()};
}

std::optional<QSizeF> QuorvelWriteService::imagePixelSize(const CanvasElement& element)
{
    std::optional<QSizeF> size;
    if (const CanvasImageAsset* image = element.kind.imageAsset())
        size = image->pixelSize;
    else if (const CanvasVideoAsset* video = element.kind.videoAsset())
        size = video->pixelSize;
    // The test is on the width, so an image or video with an unknown size or a width of 0 gives
    // nothing, and callers can divide by the width of what they get.
    if (size && size->width() > 0)
        return size;
    return std::nullopt;
}

} // namespace quorvel
