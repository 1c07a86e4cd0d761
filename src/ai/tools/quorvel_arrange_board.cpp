// quorvel_arrange_board: regroups one board into titled sections laid out by
// the section layout engine, refusing a plan that would not read back as
// asked.
#include "ai/tools/quorvel_arrange_board.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/tools/element_places.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/signals/reference_label_graph.h"
#include "store/board_session_registry.h"
#include "store/board_store.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace quorvel {

namespace {

// Sets text between curly quotation marks for messages; quotation marks already inside the text
// stay as they are.
QString arrangeQuoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// Builds the failure without throwing it, so a caller has to write throw in front, as arrange()
// does.
QuorvelMCPFailure arrangeInvalid(const QString& message)
{
    return QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), message);
}

// The ids of a section in the order sent; entries that are not strings are left out.
QStringList arrangeReferenceIDs(const JsonObject& section)
{
    QStringList ids;
    const auto it = section.find(QStringLiteral("reference_ids"));
    // A field that is absent or not an array gives an empty list, not an error; arrangeRead then
    // drops the section because it holds no items.
    if (it == section.end() || !it->second.isArray())
        return ids;
    for (const JsonValue& value : it->second.toArray()) {
        if (value.isString())
            ids.append(value.toString());
    }
    return ids;
}

// The section's title without surrounding whitespace. An absent title, one that is not a string
// and one made only of spaces all come back empty, and an empty title means that no heading is
// written and no grouping is checked for the section.
QString arrangeTitle(const JsonObject& section)
{
    const auto it = section.find(QStringLiteral("title"));
    return it != section.end() && it->second.isString() ? it->second.toString().trimmed() : QString();
}

// Sorts an element by its kind alone, without regard to who owns it; arrangeItem adds the
// ownership test before it lets a visual be resized.
BoardLayoutEngine::Kind arrangeKind(const CanvasElement& element)
{
    const bool visual = element.kind.is(CanvasElementKind::Case::Image) || element.kind.is(CanvasElementKind::Case::Video);
    return visual ? BoardLayoutEngine::Kind::Visual : BoardLayoutEngine::Kind::Note;
}

// Reads a tile size back from the width an item has now, so that a listed image keeps its rank
// when it is arranged again. The two upper bounds belong to the larger size and the lowest does
// not: 600 is Hero, 599 and 440 are Large, 439 and 251 are Medium, 250 is Small.
BoardLayoutEngine::TileSize arrangeSizeFromWidth(double width)
{
    if (width >= 600)
        return BoardLayoutEngine::TileSize::Hero;
    if (width >= 440)
        return BoardLayoutEngine::TileSize::Large;
    if (width > 250)
        return BoardLayoutEngine::TileSize::Medium;
    return BoardLayoutEngine::TileSize::Small;
}

// A layout item for an element. Only the AI's own images and videos are
// sized by tile size; every other element keeps its size, also as a section's
// hero, so repeated arranging never grows notes, palettes, fonts or links.
BoardLayoutEngine::Item arrangeItem(const CanvasElement& element, bool collected)
{
    // A collected element skips the ownership test here because the collecting loop in arrangeRead
    // has already let through only AI-owned elements. A user's image fails this test and is
    // therefore laid out as a note that keeps its size.
    const bool visual = arrangeKind(element) == BoardLayoutEngine::Kind::Visual
                        && (collected || QuorvelWriteService::isAIOwned(element));
    BoardLayoutEngine::Item item;
    item.id = element.id;
    // The pixel size gives an image its true proportions; when it is not known, the size on the
    // board stands in for it.
    const QSizeF natural = visual ? QuorvelWriteService::imagePixelSize(element).value_or(element.size) : element.size;
    item.natural = CanvasSize::from(natural);
    item.kind = visual ? BoardLayoutEngine::Kind::Visual : BoardLayoutEngine::Kind::Note;
    item.keepsSize = !visual;
    // Listed visuals take their tile size from their present width, while collected ones start
    // again at Medium: an image 700 wide is Hero when a section names it, but Medium when it is
    // swept into the "Other" section.
    if (!visual)
        item.size = BoardLayoutEngine::TileSize::Medium;
    else
        item.size = collected ? BoardLayoutEngine::TileSize::Medium : arrangeSizeFromWidth(element.size.width());
    return item;
}

// Joins the two ids as "board:element". arrangeRead compares this text directly with a cluster's
// labelID, so the separator and the order of the two parts must stay in step with the ids the
// index gives out.
QString arrangeReferenceText(const QUuid& board, const QUuid& element)
{
    return uuidText(board) + u':' + uuidText(element);
}

// Orders ids by their text form. The ids come from the keys of a QHash, whose order can differ
// from one run to the next. The text is made once for each id, not again in each comparison of the
// sort.
QList<QUuid> arrangeSortedIDs(const QList<QUuid>& ids)
{
    QList<std::pair<QString, QUuid>> keyed;
    keyed.reserve(ids.size());
    for (const QUuid& id : ids)
        keyed.append({uuidText(id), id});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QUuid> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [text, id] : std::as_const(keyed))
        sorted.append(id);
    return sorted;
}

// What the edit hands to the reply. moved holds copies of the elements taken after they were
// repositioned, each with the title of its section or an empty string; split holds the titles of
// sections that were too large to stay whole.
struct ArrangeOutcome {
    QList<std::pair<CanvasElement, QString>> moved;
    QList<CanvasElement> removed; // old headings the new ones replace
    JsonArray skipped;
    QStringList split;
};

// What to try instead, by what made the plan read back elsewhere.
QString arrangeAdvice(const QList<QuorvelWriteService::GroupingMismatch>& mismatches, const QSet<QString>& joinedTitles,
                      bool spacious)
{
    // Causes are tried one after the other over the whole list, so an unreadable title on any
    // mismatch wins over a joined group, and that wins over the spacing advice. The title is
    // tested by wrapping it in a note record and asking the same label check that
    // ReferenceLabelGraph offers for real notes.
    for (const auto& mismatch : mismatches) {
        ReferenceRecord heading;
        heading.kind = QStringLiteral("note");
        heading.canvasText = mismatch.wanted.trimmed();
        if (!ReferenceLabelGraph::isLabel(heading))
            return QStringLiteral("A section title reads as a heading only with at most 20 words on at most 3 lines; shorten ")
                   + arrangeQuoted(mismatch.wanted) + u'.';
    }
    for (const auto& mismatch : mismatches) {
        // joinedTitles is filled with lower-case titles, so the wanted title has to be lowered as
        // well before it is looked up.
        if (joinedTitles.contains(mismatch.wanted.toLower()))
            return QStringLiteral("Items joining the user's group ") + arrangeQuoted(mismatch.wanted)
                   + QStringLiteral(" are read by where they lie; give them a section title of their own instead.");
    }
    if (spacious)
        return QStringLiteral("Sections that hold the user's items are read by where things lie; arrange the user's items "
                              "in a call of their own, or leave them out of these sections.");
    return QStringLiteral("Give the items that read elsewhere a section title of their own.");
}

// A section whose title names a group the user already has. Its items are put beside that cluster
// and no new heading is made; items holds only those that are not members of the cluster yet.
struct GroupAddition {
    ReferenceCluster cluster;
    QList<BoardLayoutEngine::Item> items;
    QString title;
};

// The decision and the edit, once the board was read under a short lease.
QFuture<QuorvelMCPResponse> arrangeRead(QuorvelWriteService& service, QuorvelWriteService::Call& call, const BoardInfo& board,
                                        bool scopeAll, bool collect, const QList<CanvasElement>& read)
{
    using EditMap = QuorvelWriteService::EditMap;
    using BoardEdit = QuorvelWriteService::BoardEdit;
    using LayoutReport = QuorvelWriteService::LayoutReport;
    using GroupingMismatch = QuorvelWriteService::GroupingMismatch;
    // arrange() has already made sure that sections is present and is a non-empty array, which
    // this line relies on. Its entries have not been checked, so the loops below pass over those
    // that are not objects.
    const JsonArray sections = call.args.values().at(QStringLiteral("sections")).toArray();

    // The approval decision rests on a short reading of the board; the
    // ownership it saw is checked again inside the transaction.
    QHash<QUuid, bool> ownedAtDecision;
    {
        QHash<QUuid, CanvasElement> loaded;
        for (const CanvasElement& element : read) {
            // If an id occurs twice, the first element is kept; a plain insert into a QHash would
            // let the last one win.
            if (!loaded.contains(element.id))
                loaded.insert(element.id, element);
        }
        QList<QUuid> userItems;
        for (const JsonValue& value : sections) {
            if (!value.isObject())
                continue;
            for (const QString& text : arrangeReferenceIDs(value.toObject())) {
                // Ids that cannot be parsed or that belong to another board are passed over
                // quietly here, because the edit goes through the same list again and reports them
                // as skipped.
                const auto parsed = QuorvelWriteService::parseReference(text);
                if (!parsed || parsed->first != board.id)
                    continue;
                const auto found = loaded.constFind(parsed->second);
                if (found != loaded.constEnd())
                    ownedAtDecision.insert(parsed->second, QuorvelWriteService::isAIOwned(*found));
                // An item named in two sections is counted once, so the number in the summary is
                // the number of different user items.
                if (found != loaded.constEnd() && !QuorvelWriteService::isAIOwned(*found) && !userItems.contains(parsed->second))
                    userItems.append(parsed->second);
            }
        }
        const bool draftsOnly = call.context.level == AIAccessLevel::DraftsOnly && !service.center().draftBoards().contains(board.id);
        // A proposal is needed in two cases: scope "all" would move items of the user, or the AI
        // may only write drafts and this board is not one. Without scope "all" the user's items
        // need no question, since the edit skips them.
        if ((scopeAll && !userItems.isEmpty()) || draftsOnly) {
            QStringList detail;
            // The detail names the kinds of at most 12 items while the summary gives the full
            // count: with 15 user items it says 15 and lists 12.
            for (const QUuid& id : userItems.mid(0, 12))
                detail.append(QuorvelWriteService::kindName(loaded.value(id)));
            const QString summary = call.clientName() + QStringLiteral(" wants to regroup ") + QString::number(userItems.size())
                                    + QStringLiteral(" of your references on ") + arrangeQuoted(board.title) + u'.';
            const QSet<QUuid> touched(userItems.begin(), userItems.end());
            // A reply from proposal() ends the request here, before any edit is started; without
            // one the code goes on to arrange the board.
            if (auto reply = service.proposal(call, summary, detail, false, false, {board}, {{board.id, touched}}))
                return std::move(*reply);
        }
    }

    QList<ReferenceCluster> clusters;
    // Clusters help but are not required. With no index, or when reading it fails, the list stays
    // empty: no section joins a user's group, and old headings are found by their title only.
    if (service.index()) {
        try {
            clusters = service.index()->clusters({board.id});
        } catch (const std::exception& error) {
            aiIgnoreFailure("reading a board's groups before arranging it", error);
        }
    }

    // The layout the edit leaves, read by the reply once the board is written.
    const auto report = std::make_shared<LayoutReport>();
    // The edit and the reply can run after this function has returned, so the board, the flags,
    // the sections and the clusters are captured by value. service and call are captured by
    // reference and have to outlive the returned future. The report is shared because the edit
    // fills it and the reply reads it.
    QFuture<std::pair<ArrangeOutcome, QList<AIChangeOp>>> written = service.withBoardsThen<ArrangeOutcome>(
        {board}, call, QStringLiteral("Arranged ") + arrangeQuoted(board.title), true, QStringLiteral("arranging ") + board.title,
        [=, &service, &call](EditMap& edits) {
            const auto editIt = edits.find(board.id);
            if (editIt == edits.end())
                throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("Board unavailable."));
            BoardEdit& edit = *editIt;
            // A snapshot from before any change. Later lookups in table therefore show an element
            // as it was, while edit.elements carries the new positions and sizes.
            const QHash<QUuid, CanvasElement> table = edit.dictionary();
            // The user may have adopted an item since the decision above.
            for (auto it = ownedAtDecision.cbegin(); it != ownedAtDecision.cend(); ++it) {
                const auto found = table.constFind(it.key());
                // A change of owner in either direction stops the request, since the approval was
                // decided on the old state. An item that has vanished is no conflict; the section
                // loop reports it as NOT_ON_BOARD.
                if (found != table.constEnd() && QuorvelWriteService::isAIOwned(*found) != it.value())
                    throw QuorvelMCPFailure(QStringLiteral("REVISION_CONFLICT"),
                                            QStringLiteral("The board changed while this request ran. Read the board again and retry."));
            }
            ArrangeOutcome out;
            QList<BoardLayoutEngine::Section> requested;
            QList<QUuid> listedOrder;
            QSet<QUuid> listed;
            QSet<QUuid> stale;
            QList<GroupAddition> additions;
            // Maps an item's id to the title it should read under. Only items placed under a title
            // are entered, and groupingMismatches checks exactly these at the end.
            QHash<QUuid, QString> wanted;
            // Everything the request names, in any section: none of it is
            // ever taken for an old heading.
            QSet<QUuid> named;
            for (const JsonValue& value : sections) {
                if (!value.isObject())
                    continue;
                for (const QString& text : arrangeReferenceIDs(value.toObject())) {
                    if (const auto parsed = QuorvelWriteService::parseReference(text); parsed && parsed->first == board.id)
                        named.insert(parsed->second);
                }
            }
            // Only a heading the tools write (transparent, large, short) that
            // the request does not name is replaced; a content note never is.
            const auto staleHeading = [&](const CanvasElement& element) {
                return QuorvelWriteService::isAIOwned(element) && QuorvelWriteService::isSectionHeading(element) && !named.contains(element.id);
            };

            // The index becomes part of the section's id further down and counts the entries that
            // are passed over too: if the second of three entries is not an object, the others
            // become "s0" and "s2".
            for (qsizetype i = 0; i < qsizetype(sections.size()); ++i) {
                if (!sections[i].isObject())
                    continue;
                const JsonObject& object = sections[i].toObject();
                const QString title = arrangeTitle(object);
                QList<BoardLayoutEngine::Item> items;
                for (const QString& text : arrangeReferenceIDs(object)) {
                    const auto parsed = QuorvelWriteService::parseReference(text);
                    // A malformed id, an id from another board and an id that is no longer on this
                    // one share a single code. This test has to come first, because the code below
                    // dereferences the table lookup without checking it.
                    if (!parsed || parsed->first != board.id || !table.contains(parsed->second)) {
                        out.skipped.emplace_back(QuorvelWriteService::skip(text, QStringLiteral("NOT_ON_BOARD"), QStringLiteral("Not on ") + arrangeQuoted(board.title) + u'.'));
                        continue;
                    }
                    if (listed.contains(parsed->second)) {
                        out.skipped.emplace_back(QuorvelWriteService::skip(text, QStringLiteral("DUPLICATE_IN_REQUEST"),
                                                      QStringLiteral("Already listed in an earlier section of this request; it was placed there.")));
                        continue;
                    }
                    listed.insert(parsed->second);
                    listedOrder.append(parsed->second);
                    const CanvasElement& element = *table.constFind(parsed->second);
                    if (!QuorvelWriteService::isAIOwned(element) && !scopeAll) {
                        out.skipped.emplace_back(QuorvelWriteService::skip(text, QStringLiteral("USER_ITEM"), QStringLiteral("This is the user's item; it stays in place. Use scope \"all\" (needs approval) to move it.")));
                        continue;
                    }
                    items.append(arrangeItem(element, false));
                }
                // When nothing in the section can be moved, the section is dropped before its
                // hero, layout and title are looked at, so it leaves no empty heading behind.
                if (items.isEmpty())
                    continue;

                // A bad hero_id costs only the hero: the section is still arranged and the reply
                // lists the reason under skipped. The hero is looked for among the items that were
                // accepted, so an id that was skipped above cannot become one. A hero_id that is
                // not a string is reported as "?".
                std::optional<QUuid> hero;
                const auto heroIt = object.find(QStringLiteral("hero_id"));
                if (heroIt != object.end()) {
                    const auto parsed = heroIt->second.isString() ? QuorvelWriteService::parseReference(heroIt->second.toString()) : std::nullopt;
                    const QString item = heroIt->second.isString() ? heroIt->second.toString() : QStringLiteral("?");
                    if (!parsed) {
                        out.skipped.emplace_back(QuorvelWriteService::skip(item, QStringLiteral("HERO_NOT_IN_SECTION"),
                                                      QStringLiteral("hero_id is not a reference ID; no hero was set.")));
                    } else if (std::none_of(items.begin(), items.end(), [&](const auto& it) { return it.id == parsed->second; })) {
                        out.skipped.emplace_back(QuorvelWriteService::skip(item, QStringLiteral("HERO_NOT_IN_SECTION"),
                                                      QStringLiteral("hero_id must be one of the section's reference_ids; no hero was set.")));
                    } else {
                        hero = parsed->second;
                    }
                }
                const auto layoutIt = object.find(QStringLiteral("layout"));
                // An absent, non-string or unknown layout name falls back to Auto, and the reply
                // does not mention it.
                const BoardLayoutEngine::Layout layout =
                    layoutIt != object.end() && layoutIt->second.isString()
                        ? BoardLayoutEngine::layoutFromString(layoutIt->second.toString()).value_or(BoardLayoutEngine::Layout::Auto)
                        : BoardLayoutEngine::Layout::Auto;

                // A title may already stand on the board. Notes are compared without regard to
                // case or outer spaces, so "Color" matches " color ". If the first matching user
                // note labels a known cluster, the section joins that group; otherwise it gets a
                // heading of its own, and matching old AI headings are marked for removal.
                if (!title.isEmpty()) {
                    QList<const CanvasElement*> matching;
                    for (const CanvasElement& element : std::as_const(edit.elements)) {
                        const QString* text = element.kind.noteText();
                        if (text && text->trimmed().compare(title, Qt::CaseInsensitive) == 0)
                            matching.append(&element);
                    }
                    const auto user = std::find_if(matching.begin(), matching.end(), [](const CanvasElement* e) { return !QuorvelWriteService::isAIOwned(*e); });
                    const ReferenceCluster* group = nullptr;
                    if (user != matching.end()) {
                        const QString label = arrangeReferenceText(board.id, (*user)->id);
                        for (const ReferenceCluster& cluster : clusters) {
                            if (cluster.labelID && *cluster.labelID == label) {
                                group = &cluster;
                                break;
                            }
                        }
                    }
                    if (group) {
                        // Items that already belong to the user's group stay where they are and
                        // only the rest join it. If all are members, nothing is added. The
                        // continue keeps the section out of requested, so no second heading with
                        // the user's title is written, and its hero and layout are not used.
                        QSet<QUuid> members;
                        for (const QString& member : group->memberIDs) {
                            if (const auto parsed = QuorvelWriteService::parseReference(member))
                                members.insert(parsed->second);
                        }
                        QList<BoardLayoutEngine::Item> joining;
                        for (const BoardLayoutEngine::Item& item : std::as_const(items)) {
                            if (!members.contains(item.id))
                                joining.append(item);
                        }
                        if (!joining.isEmpty())
                            additions.append(GroupAddition{*group, joining, title});
                        continue;
                    }
                    // Without this the board would show the old AI heading and the new one with
                    // the same title.
                    for (const CanvasElement* element : std::as_const(matching)) {
                        if (staleHeading(*element))
                            stale.insert(element->id);
                    }
                }
                requested.append(BoardLayoutEngine::Section{QStringLiteral("s") + QString::number(i),
                                                            title, items, layout, hero});
            }

            // The AI's old heading of a group all of whose members are named again.
            for (const ReferenceCluster& cluster : clusters) {
                const auto label = cluster.labelID ? QuorvelWriteService::parseReference(*cluster.labelID) : std::nullopt;
                if (!label || !table.contains(label->second) || !staleHeading(*table.constFind(label->second)))
                    continue;
                // Suppose an AI heading labels A, B and C. A request naming only A and B leaves
                // the heading for C; one naming all three makes it stale. Member ids that cannot
                // be parsed are not counted, and a group with no countable members keeps its
                // heading.
                qsizetype members = 0;
                bool all = true;
                for (const QString& member : cluster.memberIDs) {
                    if (const auto parsed = QuorvelWriteService::parseReference(member)) {
                        ++members;
                        all = all && listed.contains(parsed->second);
                    }
                }
                if (members > 0 && all)
                    stale.insert(label->second);
            }

            if (collect) {
                QList<BoardLayoutEngine::Item> others;
                QList<QUuid> ids;
                for (const CanvasElement& element : std::as_const(edit.elements)) {
                    // Takes what the AI owns and the request left out. Headings are excluded so
                    // that they do not turn into tiles of the "Other" section, and the check on
                    // ids keeps an element that occurs twice from being placed twice.
                    if (QuorvelWriteService::isAIOwned(element) && !listed.contains(element.id) && !stale.contains(element.id)
                        && !QuorvelWriteService::isSectionHeading(element) && !ids.contains(element.id)) {
                        others.append(arrangeItem(element, true));
                        ids.append(element.id);
                    }
                }
                if (!others.isEmpty()) {
                    requested.append(BoardLayoutEngine::Section{QStringLiteral("other"), QStringLiteral("Other"), others,
                                                                BoardLayoutEngine::Layout::Auto, std::nullopt});
                    // Marked as listed only once the loop is done. From here on these items count
                    // towards the source area below and not as obstacles to their own new section.
                    for (const QUuid& id : std::as_const(ids))
                        listed.insert(id);
                }
            }

            // A section with too many items comes back as several. Everything below works on
            // split.sections, and the titles that were divided go into the warnings.
            const BoardLayoutEngine::Split split = BoardLayoutEngine::split(requested);
            out.split = split.splitTitles;

            // Collects the area the arranged items and old headings cover now, so that the new
            // sections can be centred on it. Areas reaching from x 0 to 100 and from 300 to 400
            // unite to 0 to 400, which puts the anchor at x 200. What is neither listed nor stale
            // becomes an obstacle for place().
            std::optional<CanvasRect> source;
            QList<CanvasElement> obstacles;
            for (const CanvasElement& element : std::as_const(edit.elements)) {
                if (listed.contains(element.id) || stale.contains(element.id)) {
                    const CanvasRect rect = CanvasRect::from(element.rect());
                    source = source ? source->united(rect) : rect;
                } else {
                    obstacles.append(element);
                }
            }
            qint64 z = edit.nextZ();
            // Copied out before removeIf drops them, because the reply still needs their ids and
            // texts.
            for (const CanvasElement& element : std::as_const(edit.elements)) {
                if (stale.contains(element.id))
                    out.removed.append(element);
            }
            edit.elements.removeIf([&](const CanvasElement& element) { return stale.contains(element.id); });

            // One item that is not the AI's makes the whole arrangement spacious, not just its own
            // section. The flag also decides whether section names are stored in provenance and
            // which advice a failed check gives. Items joining a user's group are not part of
            // split.sections and have no say in it.
            bool compact = true;
            for (const BoardLayoutEngine::Section& section : split.sections) {
                for (const BoardLayoutEngine::Item& item : section.items) {
                    const auto found = table.constFind(item.id);
                    if (found == table.constEnd() || !QuorvelWriteService::isAIOwned(*found))
                        compact = false;
                }
            }
            const BoardLayoutEngine::Spacing spacing = compact ? BoardLayoutEngine::Spacing::Compact : BoardLayoutEngine::Spacing::Spacious;
            // With nothing listed or stale on the board there is no area to centre on, so the
            // origin is used.
            const CanvasPoint anchor = source ? CanvasPoint{source->midX(), source->midY()} : CanvasPoint{0, 0};
            const QList<BoardLayoutEngine::PlacedSection> placed =
                BoardLayoutEngine::place(split.sections, anchor, obstacles, spacing, QuorvelWriteService::headingMeasure());

            // Only headings are appended from here on.
            const ElementPlaces current(edit.elements);
            for (const BoardLayoutEngine::PlacedSection& section : placed) {
                const QString title = section.title.value_or(QString());
                // Untitled sections are placed without a heading. A heading keeps its stored
                // section name only in a compact arrangement; clearing it relies on headingNote()
                // having set provenance, as there is no check here.
                if (!title.isEmpty() && section.headingFrame) {
                    CanvasElement heading = service.headingNote(call, title, *section.headingFrame, z++);
                    if (!compact)
                        heading.provenance->section.reset();
                    edit.elements.append(heading);
                }
                // By id, so that the reply reads the same on every run.
                for (const QUuid& id : arrangeSortedIDs(section.frames.keys())) {
                    // Looked up afresh for each id and not kept: appending a heading can move the
                    // list's storage, which would leave an older pointer dangling.
                    CanvasElement* element = current(id);
                    if (!element)
                        continue;
                    const CanvasRect& frame = *section.frames.constFind(id);
                    element->position = QPointF(frame.x, frame.y);
                    // The user's items only change position. Size and provenance are written for
                    // AI-owned elements alone, and the section name is cleared when the
                    // arrangement is spacious or the section has no title, so that a name from an
                    // earlier arrangement does not linger.
                    if (QuorvelWriteService::isAIOwned(*element)) {
                        element->size = QuorvelWriteService::writtenSize(QSizeF(frame.width, frame.height));
                        if (element->provenance) {
                            if (compact && !title.isEmpty())
                                element->provenance->section = title;
                            else
                                element->provenance->section.reset();
                        }
                    }
                    // The copy is taken after position, size and section are set, so the reply
                    // shows the element as it will be written.
                    out.moved.append({*element, title});
                    if (!title.isEmpty())
                        wanted.insert(id, title);
                }
            }

            QSet<QString> joinedTitles;
            for (const GroupAddition& addition : std::as_const(additions)) {
                joinedTitles.insert(addition.title.toLower());
                // Runs after the sections are placed and the stale headings are gone, so
                // appendBeside gets the board in its new state. Additions are handled in turn, and
                // a later one gets the positions an earlier one has set.
                const QHash<QUuid, CanvasRect> frames = QuorvelWriteService::appendBeside(addition.items, addition.cluster, edit.elements);
                for (const QUuid& id : arrangeSortedIDs(frames.keys())) {
                    CanvasElement* element = current(id);
                    if (!element)
                        continue;
                    const CanvasRect& frame = *frames.constFind(id);
                    element->position = QPointF(frame.x, frame.y);
                    if (QuorvelWriteService::isAIOwned(*element)) {
                        element->size = QuorvelWriteService::writtenSize(QSizeF(frame.width, frame.height));
                        // The group's label is the user's own note and its items are read by where
                        // they lie, so a section name kept from an earlier arrangement would
                        // contradict the new place.
                        if (element->provenance)
                            element->provenance->section.reset();
                    }
                    out.moved.append({*element, addition.title});
                    wanted.insert(id, addition.title);
                }
            }

            *report = QuorvelWriteService::layoutReport(edit.elements);
            // Reads the finished layout back and compares it with wanted before the edit returns.
            // Throwing here means there is no outcome to write, which the message's "Nothing was
            // changed" depends on. With 5 mismatches among 12 titled items it says "5 of 12" and
            // describes the first three.
            const QList<GroupingMismatch> mismatches = QuorvelWriteService::groupingMismatches(wanted, edit.elements, board);
            if (!mismatches.isEmpty()) {
                QStringList described;
                for (const GroupingMismatch& mismatch : mismatches.mid(0, 3))
                    described.append(arrangeQuoted(mismatch.item) + QStringLiteral(" would read as part of ") + arrangeQuoted(mismatch.actual)
                                     + QStringLiteral(" instead of ") + arrangeQuoted(mismatch.wanted));
                throw QuorvelMCPFailure(QStringLiteral("LAYOUT_NOT_VERIFIED"),
                                        QString::number(mismatches.size()) + QStringLiteral(" of ") + QString::number(wanted.size())
                                            + QStringLiteral(" items would not end up in the group you asked for: ")
                                            + described.join(QStringLiteral("; ")) + QStringLiteral(". Nothing was changed. ")
                                            + arrangeAdvice(mismatches, joinedTitles, !compact));
            }
            return out;
        });
    return continuedOnMainThread(std::move(written), [&service, &call, board, report](const std::pair<ArrangeOutcome, QList<AIChangeOp>>& result) {
        const ArrangeOutcome& outcome = result.first;

        // This short reply is given only when nothing was skipped either. If every id was skipped,
        // the full reply follows with a count of 0, so that the caller still learns the reasons.
        if (outcome.moved.isEmpty() && outcome.skipped.empty() && outcome.removed.isEmpty())
            return service.finish(call, QStringLiteral("Nothing to arrange on ") + arrangeQuoted(board.title),
                          board, JsonObject{{QStringLiteral("status"), QStringLiteral("nothing_to_arrange")},
                                            {QStringLiteral("message"), QStringLiteral("Every section was empty or its items were already in place.")}});

        const qint64 count = outcome.moved.size();
        // A dry run reaches this point with a filled outcome, but it must not add to the counts of
        // arranged items.
        if (!call.dryRun())
            service.bump(call, {{QStringLiteral("arranged"), count}}, {board.id});
        QList<QUuid> ids;
        JsonArray updated;
        for (const auto& [element, title] : outcome.moved) {
            ids.append(element.id);
            // An empty title stands for an untitled section and is passed on as no title at all.
            updated.emplace_back(QuorvelWriteService::created(board.id, element, title.isEmpty() ? std::nullopt : std::optional<QString>(title)));
        }
        service.show(board, ids, call);
        JsonArray warnings;
        for (const QString& title : outcome.split)
            warnings.emplace_back(arrangeQuoted(title) + QStringLiteral(" had more than 40 items and was split."));
        for (const QString& text : report->warnings())
            warnings.emplace_back(text);
        for (const CanvasElement& element : outcome.removed)
            warnings.emplace_back(QStringLiteral("Removed the old heading ") + arrangeQuoted(element.kind.noteText() ? *element.kind.noteText() : QString())
                                  + QStringLiteral(", which the new sections replace."));
        // Every heading taken away is told, by its id and text.
        JsonArray removed;
        for (const CanvasElement& element : outcome.removed) {
            removed.emplace_back(JsonObject{{QStringLiteral("reference_id"), arrangeReferenceText(board.id, element.id)},
                                            {QStringLiteral("text"), element.kind.noteText() ? *element.kind.noteText() : QString()}});
        }
        JsonObject payload{
            {QStringLiteral("updated"), updated},
            {QStringLiteral("removed_headings"), removed},
            {QStringLiteral("skipped"), outcome.skipped},
            {QStringLiteral("next_steps"), JsonArray{QStringLiteral("Check with quorvel_render_board.")}},
            {QStringLiteral("layout"), report->value()},
            {QStringLiteral("warnings"), warnings},
        };
        const QString summary = QStringLiteral("Arranged ") + QString::number(count) + QStringLiteral(" reference")
                                + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" on ") + arrangeQuoted(board.title);
        return service.finish(call, summary, board, std::move(payload));
    });
}

} // namespace

// Reads a board's elements under a short lease: wait for the board's turn, begin the lease, load,
// then give both back. The callbacks can run after the registry or the write context is gone, so
// they hold a QPointer and a weak_ptr and check them before use.
QFuture<QList<CanvasElement>> QuorvelWriteService::leasedElementsThen(const BoardInfo& board)
{
    QPointer<BoardSessionRegistry> registry(registry_);
    const std::weak_ptr<QuorvelWriteContext> shared = writeContext();
    const QUuid id = board.id;
    // The short read takes its turn on the board like a write, so that it
    // waits for an earlier write rather than finding the board leased.
    const QuorvelBoardWriteOrder::Turn turn = writeContext()->order.take({id});
    // Shared by the copies of release, so that the lease is ended only if it was really begun; the
    // turn in the queue is given up in either case.
    auto leased = std::make_shared<bool>(false);
    // Ends the lease before leaving the queue, so that the next in line does not get its turn
    // while the board is still leased. Each way out of the read below calls it exactly once, and a
    // new way out has to do the same, or later work on the board would keep waiting.
    const auto release = [registry, shared, id, turn = turn.id, leased] {
        if (registry && *leased)
            registry->endReferenceMutation({id});
        if (const auto context = shared.lock())
            context->order.leave(turn);
    };
    QFuture<BoardSessionRegistry::StoreMap> begun = continuedOnMainThread(turn.ready, [registry, board] {
        if (!registry)
            throw AIAwaitCancelled();
        return registry->beginReferenceMutation({BoardLocation{board.id, board.url, board.isInbox, board.title}});
    });
    // The promise is settled by hand because the result may only be handed on after the lease has
    // been released.
    auto promise = std::make_shared<QPromise<QList<CanvasElement>>>();
    QFuture<QList<CanvasElement>> result = promise->future();
    promise->start();
    whenSettledOnMainThread(std::move(begun), [promise, release, leased, id](const QFuture<BoardSessionRegistry::StoreMap>& settled) {
        BoardSessionRegistry::StoreMap stores;
        try {
            // Rethrows what made the lease fail. The flag is still false at that point, so
            // release() only leaves the queue, and the error goes on to the caller.
            stores = settledResult(settled);
        } catch (...) {
            release();
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        *leased = true;
        const auto store = stores.value(id);
        // A board without a store gives an empty list, not a failure.
        if (!store) {
            release();
            promise->addResult(QList<CanvasElement>{});
            promise->finish();
            return;
        }
        whenSettledOnMainThread(store->run([](BoardStore& s) { return s.loadElements(); }),
                                [promise, release](const QFuture<QList<CanvasElement>>& loaded) {
                                    // Releasing comes first, whether or not the load worked.
                                    // Settling the promise can start the caller's next step, and
                                    // in arrangeRead that is a write to this same board, which
                                    // would otherwise meet the lease and turn of its own read.
                                    release();
                                    detail::settlePromise(*promise, [&] { return settledResult(loaded); });
                                });
    });
    return result;
}

// Reads several boards one after another, holding one lease at a time. The length of read is the
// index of the next board: with three boards it runs at 0, 1 and 2 and returns at 3. The results
// keep the order of boards, and a failed read ends the chain.
QFuture<QList<QList<CanvasElement>>> QuorvelWriteService::leasedElementsThen(const QList<BoardInfo>& boards,
                                                                          QList<QList<CanvasElement>> read)
{
    if (read.size() >= boards.size())
        return readyFuture(std::move(read));
    QPointer<QuorvelWriteService> self(this);
    return continuedOnMainThread(leasedElementsThen(boards[read.size()]), [self, boards, read](const QList<CanvasElement>& elements) mutable {
        if (!self)
            throw AIAwaitCancelled();
        read.append(elements);
        return self->leasedElementsThen(boards, std::move(read));
    });
}

// Checks the arguments, reads the board under a short lease and leaves the decision and the edit
// to arrangeRead. Failures found in these checks are thrown straight from the call and not through
// the future. service and call are kept by reference until the future settles.
QFuture<QuorvelMCPResponse> QuorvelArrangeBoard::arrange(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const BoardInfo board = service.board(call.args.string(QStringLiteral("board_id")), call);
    if (board.isInbox)
        throw arrangeInvalid(QStringLiteral("The Waiting Room is a grid; arrange a board instead."));
    service.requireWritable(board, call);
    const JsonObject& args = call.args.values();
    const auto sectionsIt = args.find(QStringLiteral("sections"));
    if (sectionsIt == args.end() || !sectionsIt->second.isArray() || sectionsIt->second.toArray().empty())
        throw arrangeInvalid(QStringLiteral("sections must list at least one section."));
    // Only the exact words switch these on. Any other scope leaves the user's items in place, and
    // any other value of unassigned leaves the AI items that no section names where they are.
    const bool scopeAll = call.args.string(QStringLiteral("scope")) == QStringLiteral("all");
    const bool collect = call.args.string(QStringLiteral("unassigned")) == QStringLiteral("collect");

    return continuedOnMainThread(service.leasedElementsThen(board),
                                 [&service, &call, board, scopeAll, collect](const QList<CanvasElement>& read) {
                                     return arrangeRead(service, call, board, scopeAll, collect, read);
                                 });
}

} // namespace quorvel
