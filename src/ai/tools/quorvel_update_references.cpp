// quorvel_update_references: labels, tile sizes, titles, note texts, palette
// colours and section moves of up to 50 references across boards.
#include "ai/tools/quorvel_update_references.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "document/element_labels.h"
#include "elements/note_text_layout.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "values/canonical_text.h"
#include "values/palette_data.h"

#include <cmath>

namespace quorvel {

namespace {

// One entry of the updates list, tied to the item it names. The JSON object stays unparsed because
// two passes read it: the approval decision looks at which keys are present, the edit later reads
// their values. reference keeps the caller's own spelling, so a skip entry can be matched to the
// request.
struct PendingEdit {
    QUuid element;
    JsonObject object;
    QString reference;
};

// A missing key and a value of another type both give nullopt, so a number where text belongs
// counts as "not asked for" and raises no error. An empty string does come back as a value, and
// each caller decides what it means.
std::optional<QString> updateString(const JsonObject& object, const QString& key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->second.isString())
        return std::nullopt;
    return it->second.toString();
}

// Elements that aren't strings are dropped one by one and the rest keep their order. An empty
// result can mean a missing key, a value that is no array or an array without strings; a caller
// that must tell these apart has to look the key up itself, as the palette_colors step does.
QStringList updateStrings(const JsonObject& object, const QString& key)
{
    QStringList values;
    const auto it = object.find(key);
    if (it == object.end() || !it->second.isArray())
        return values;
    for (const JsonValue& value : it->second.toArray()) {
        if (value.isString())
            values.append(value.toString());
    }
    return values;
}

// No size an edit writes grows past a sane extent: repeated resizing compounds.
QSizeF clampedSize(QSizeF size)
{
    return QuorvelWriteService::writtenSize(size);
}

// Halves go away from zero whatever the current rounding mode: 62.5 becomes 63 and -62.5 becomes
// -63.
double roundAway(double v)
{
    return std::round(v);
}

struct UpdateOutcome {
    // Board ID and the item as it stood after one entry was applied. An item changed by two
    // entries is listed twice, the second time with both changes in it.
    QList<std::pair<QUuid, CanvasElement>> updated;
    qint64 labelled = 0;
};

// The decision and the edit, once the boards were read under a short lease.
QFuture<QuorvelMCPResponse> updateRead(QuorvelWriteService& service, QuorvelWriteService::Call& call, const QList<BoardInfo>& boards,
                                       const QHash<QUuid, QList<PendingEdit>>& grouped, const std::shared_ptr<JsonArray>& skipped,
                                       const QList<QList<CanvasElement>>& read)
{
    using EditMap = QuorvelWriteService::EditMap;
    using BoardEdit = QuorvelWriteService::BoardEdit;

    // The approval decision rests on a short reading of the boards; the
    // ownership it saw is checked again inside the transaction.
    QHash<QUuid, QHash<QUuid, bool>> ownedAtDecision;
    {
        // Per board, the user's items whose edit needs approval. It is a set, so an item that is
        // both rewritten and moved counts once, while reasons gathers a word for each cause and
        // userItems counts entries, repeats included.
        QHash<QUuid, QSet<QUuid>> touched;
        QStringList reasons;
        qint64 userItems = 0;
        for (qsizetype b = 0; b < boards.size(); ++b) {
            const BoardInfo& info = boards[b];
            QHash<QUuid, CanvasElement> snapshot;
            // Boards and readings are paired by index, and value(b) gives an empty list when a
            // reading is absent. Should an ID occur twice on a board, the first element stands for
            // it.
            for (const CanvasElement& element : read.value(b)) {
                if (!snapshot.contains(element.id))
                    snapshot.insert(element.id, element);
            }
            // With drafts-only access, a user's item on a board outside the draft boards needs
            // approval whatever the edit is, even for a label or a size.
            const bool draftsOnly = call.context.level == AIAccessLevel::DraftsOnly && !service.center().draftBoards().contains(info.id);
            for (const PendingEdit& edit : grouped.value(info.id)) {
                const auto found = snapshot.constFind(edit.element);
                // An item that is gone needs no decision. It is reported as NOT_ON_BOARD later,
                // when the edit looks for it again.
                if (found == snapshot.constEnd())
                    continue;
                const bool owned = QuorvelWriteService::isAIOwned(*found);
                // Recorded for the AI's items as well as the user's, before the early exit below,
                // because the check inside the transaction compares both kinds.
                ownedAtDecision[info.id].insert(edit.element, owned);
                if (owned)
                    continue;
                ++userItems;
                // Tests presence alone, not type or content. An entry with a title that is no
                // string therefore still asks for approval on a user's item, although the edit
                // would later ignore that title.
                const auto has = [&](const char* key) { return edit.object.count(QString::fromLatin1(key)) > 0; };
                if (has("note_text") || has("palette_colors") || has("title")) {
                    touched[info.id].insert(edit.element);
                    reasons.append(QStringLiteral("rewrite"));
                }
                if (has("move_to_section")) {
                    touched[info.id].insert(edit.element);
                    reasons.append(QStringLiteral("move"));
                }
                if (draftsOnly) {
                    touched[info.id].insert(edit.element);
                    reasons.append(QStringLiteral("drafts"));
                }
            }
        }
        qint64 n = 0;
        for (const QSet<QUuid>& ids : std::as_const(touched))
            n += ids.size();
        // Labels and sizes on the user's items go through without asking up to 25 entries in one
        // call; the 26th makes the whole call wait for approval. A single rewrite, move or
        // drafts-only item is enough by itself.
        if (n > 0 || userItems > 25) {
            QString summary;
            if (reasons.contains(QStringLiteral("rewrite")))
                summary = call.clientName() + QStringLiteral(" wants to rewrite ") + QString::number(n) + QStringLiteral(" of your references.");
            else if (reasons.contains(QStringLiteral("move")))
                summary = call.clientName() + QStringLiteral(" wants to move ") + QString::number(n) + QStringLiteral(" of your references.");
            else
                summary = call.clientName() + QStringLiteral(" wants to update ") + QString::number(std::max(n, userItems))
                          + QStringLiteral(" of your references.");
            // A reply from proposal ends the call here, before the write is started. Without one,
            // the edit below goes ahead.
            if (auto reply = service.proposal(call, summary, {}, reasons.contains(QStringLiteral("rewrite")), false, boards, touched))
                return std::move(*reply);
        }
    }

    const QHash<QString, QString> vocabulary = service.labelVocabulary(call).spellings;
    // Known groups per board, read before the write starts. They serve two steps: finding the
    // section an item moves to, and laying out a group again after a resize.
    QHash<QUuid, QList<ReferenceCluster>> sections;
    if (service.index()) {
        for (const BoardInfo& info : std::as_const(boards)) {
            try {
                // The groups help with placement but aren't required. If reading them fails, the
                // board has no entry, so a move lays out a new section and resized items stay
                // where they are; the other boards and the remaining edits are unaffected.
                sections.insert(info.id, service.index()->clusters({info.id}));
            } catch (const std::exception& error) {
                aiIgnoreFailure("reading a board's groups before updating references", error);
            }
        }
    }

    // The callback copies the boards, the grouped entries, the ownership map and the shared
    // pointer to skipped, but holds service and call by reference. Both must stay alive until the
    // returned future has ended.
    QFuture<std::pair<UpdateOutcome, QList<AIChangeOp>>> written = service.withBoardsThen<UpdateOutcome>(
        boards, call, QStringLiteral("Updated references"), true, QStringLiteral("updating references"),
        [=, &service, &call](EditMap& edits) {
            UpdateOutcome out;
            // The user may have adopted an item since the decision above.
            for (const BoardInfo& info : std::as_const(boards)) {
                const auto editIt = edits.find(info.id);
                if (editIt == edits.end())
                    continue;
                const QHash<QUuid, CanvasElement> now = editIt->dictionary();
                const QHash<QUuid, bool> seen = ownedAtDecision.value(info.id);
                for (auto it = seen.begin(); it != seen.end(); ++it) {
                    const auto found = now.constFind(it.key());
                    // A change of owner in either direction is a conflict, since the decision to
                    // ask or not to ask rested on the old one. An item that vanished meanwhile
                    // isn't a conflict; it falls through to the NOT_ON_BOARD skip.
                    if (found != now.constEnd() && QuorvelWriteService::isAIOwned(*found) != it.value())
                        throw QuorvelMCPFailure(QStringLiteral("REVISION_CONFLICT"),
                                                QStringLiteral("The board changed while this request ran. Read the board again and retry."));
                }
            }
            for (const BoardInfo& info : std::as_const(boards)) {
                const auto editIt = edits.find(info.id);
                if (editIt == edits.end())
                    continue;
                BoardEdit& edit = *editIt;
                QSet<QUuid> resized;
                for (const PendingEdit& pending : grouped.value(info.id)) {
                    // Built anew for each entry so that entries for the same item add up. Two
                    // "large" sizes on a note 100 wide give 125 and then 156 (156.25 rounded),
                    // before any clamping.
                    const QHash<QUuid, CanvasElement> table = edit.dictionary();
                    const auto found = table.constFind(pending.element);
                    if (found == table.constEnd()) {
                        skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("NOT_ON_BOARD"), QStringLiteral("This reference no longer exists.")));
                        continue;
                    }
                    // The untouched copy is compared with the result at the end, so an entry that
                    // changes nothing is neither written nor listed as updated. The steps between
                    // work on element in a fixed order: text, then size, then move, each using
                    // what the one before left.
                    const CanvasElement before = *found;
                    CanvasElement element = before;
                    const JsonObject& object = pending.object;

                    const QStringList adds = updateStrings(object, QStringLiteral("labels_add"));
                    const QStringList removes = updateStrings(object, QStringLiteral("labels_remove"));
                    if (!adds.isEmpty() || !removes.isEmpty()) {
                        // Removal runs first, so a label named in both lists ends up added, and
                        // removed labels make room before new ones are merged in.
                        const QStringList kept = ElementLabels::remove(element.labels, removes);
                        const QStringList merged = ElementLabels::merge(kept, adds, vocabulary);
                        element.labels = merged;
                        // Works out how many labels should have been gained: usable additions,
                        // compared without case, minus those the item already had. With 15 kept
                        // and 2 new ones, 17 are expected; if the merge stops at 16, then 16 < 17
                        // and the drop is reported.
                        QSet<QString> fresh;
                        for (const QString& add : adds) {
                            if (const auto clean = ElementLabels::clean(add))
                                fresh.insert(ElementLabels::lowered(*clean));
                        }
                        for (const QString& label : kept)
                            fresh.remove(ElementLabels::lowered(label));
                        if (merged.size() < kept.size() + fresh.size())
                            skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("LABELS_DROPPED"),
                                                      QStringLiteral("Some labels were not added: an item holds at most 16 labels, each 1\u201348 "
                                                                     "characters without commas or line breaks.")));
                        ++out.labelled;
                    }

                    if (const auto text = updateString(object, QStringLiteral("note_text"))) {
                        if (!element.kind.noteText()) {
                            skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("note_text applies to notes only.")));
                            continue;
                        }
                        if (text->trimmed().isEmpty()) {
                            skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("INVALID_ARGUMENT"),
                                                      QStringLiteral("note_text can't be empty; use quorvel_remove_references to delete the note.")));
                        } else if (text->toUtf8().size() > 65536) {
                            // The limit is in UTF-8 bytes, not characters: 30,000 characters of
                            // three bytes each are 90,000 bytes and are refused. The other keys of
                            // this entry are still applied.
                            skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("note_text is limited to 64 KiB.")));
                        } else {
                            element.kind = CanvasElementKind::note(*text);
                            // The box is measured from the new text in the note's existing style.
                            // It must come before the size step, which scales whatever size the
                            // note has by then.
                            element.size = clampedSize(NoteTextLayout::size(*text, element.noteStyle));
                        }
                    }

                    if (const auto title = updateString(object, QStringLiteral("title"))) {
                        const QString trimmed = title->trimmed();
                        // A blank title is ignored without a skip entry, and the old title stays.
                        if (!trimmed.isEmpty()) {
                            if (const PaletteData* palette = element.kind.paletteData()) {
                                // The data is reached through a const pointer, so it is copied,
                                // changed and put back as a whole new kind. That keeps the fields
                                // not named here, such as the swatches.
                                PaletteData renamed = *palette;
                                renamed.name = graphemePrefix(trimmed, 120);
                                element.kind = CanvasElementKind::palette(renamed);
                            } else if (const LinkCardData* link = element.kind.linkData()) {
                                LinkCardData renamed = *link;
                                renamed.title = graphemePrefix(trimmed, 300);
                                element.kind = CanvasElementKind::link(renamed);
                            } else {
                                skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("INVALID_ARGUMENT"),
                                                          QStringLiteral("title applies to links and palettes.")));
                            }
                        }
                    }

                    const auto coloursIt = object.find(QStringLiteral("palette_colors"));
                    // Looks at the key itself because an empty array must still reach the skip
                    // below, which an empty list from updateStrings couldn't tell from a missing
                    // key.
                    if (coloursIt != object.end() && coloursIt->second.isArray()) {
                        QList<Color> colours;
                        for (const QString& text : updateStrings(object, QStringLiteral("palette_colors"))) {
                            if (const auto colour = QuorvelWriteService::color(text))
                                colours.append(*colour);
                        }
                        // Read again after the title step, so a new name given in the same entry
                        // survives. Unreadable colours are left out: three texts with one
                        // unreadable give a palette of two. If none can be read, the old swatches
                        // stay and the entry gets a skip.
                        const PaletteData* palette = element.kind.paletteData();
                        if (palette && !colours.isEmpty()) {
                            PaletteData recoloured = *palette;
                            // The list is replaced, not extended, and each colour gets a new
                            // swatch ID, even one that was in the palette before.
                            recoloured.swatches.clear();
                            for (const Color& colour : std::as_const(colours))
                                recoloured.swatches.append(PaletteSwatch{makeUuid(), colour});
                            element.kind = CanvasElementKind::palette(recoloured);
                        } else {
                            skipped->emplace_back(QuorvelWriteService::skip(pending.reference, QStringLiteral("INVALID_ARGUMENT"),
                                                      QStringLiteral("palette_colors applies to palettes.")));
                        }
                    }

                    if (const auto sizeText = updateString(object, QStringLiteral("size"))) {
                        if (const auto tile = BoardLayoutEngine::tileSizeFromString(*sizeText)) {
                            if (element.kind.imageAsset() || element.kind.videoAsset()) {
                                // Images and videos start from their pixel size where it is known,
                                // so asking for the same tile twice gives the same result. The
                                // current size is just the fallback.
                                const QSizeF natural = QuorvelWriteService::imagePixelSize(element).value_or(element.size);
                                const CanvasSize size = BoardLayoutEngine::tileSize(
                                    BoardLayoutEngine::Item{element.id, CanvasSize::from(natural), BoardLayoutEngine::Kind::Visual, *tile});
                                element.size = clampedSize(size.toQSizeF());
                            } else {
                                // Other items have no natural size to return to, so the factor
                                // applies to the current one: 200 by 100 becomes 250 by 125 for
                                // Large, and Small then brings it back to 200 by 100.
                                double factor = 1;
                                switch (*tile) {
                                case BoardLayoutEngine::TileSize::Small: factor = 0.8; break;
                                case BoardLayoutEngine::TileSize::Medium: factor = 1.0; break;
                                case BoardLayoutEngine::TileSize::Large: factor = 1.25; break;
                                case BoardLayoutEngine::TileSize::Hero: factor = 1.5; break;
                                }
                                element.size = clampedSize(QSizeF(roundAway(element.size.width() * factor), roundAway(element.size.height() * factor)));
                            }
                            // Noted even when the size came out the same, so a Medium on a note
                            // also triggers the new layout of its section below.
                            resized.insert(element.id);
                        }
                    }

                    const auto move = updateString(object, QStringLiteral("move_to_section"));
                    if (move && !move->isEmpty()) {
                        const QString key = move->toLower();
                        // Taken after the size step, so the place is found for the new size.
                        const BoardLayoutEngine::Item item{element.id, CanvasSize::from(element.size), BoardLayoutEngine::Kind::Note,
                                                           BoardLayoutEngine::TileSize::Medium};
                        // The item itself is left out, so its old position doesn't stand in the
                        // way of its new one.
                        QList<CanvasElement> others;
                        for (const CanvasElement& other : std::as_const(edit.elements)) {
                            if (other.id != element.id)
                                others.append(other);
                        }
                        const QList<ReferenceCluster> known = sections.value(info.id);
                        const auto group = std::find_if(known.begin(), known.end(), [&](const ReferenceCluster& c) {
                            // Titles are compared without case and the first match wins. A group
                            // without a title reads as empty text and can't match, because an
                            // empty move was ruled out above.
                            return c.title.value_or(QString()).toLower() == key;
                        });
                        const bool owned = QuorvelWriteService::isAIOwned(element);
                        if (group != known.end()) {
                            const QHash<QUuid, CanvasRect> frames = QuorvelWriteService::appendBeside({item}, *group, edit.elements);
                            // If no frame comes back for the item, it keeps its position.
                            if (const auto frame = frames.constFind(element.id); frame != frames.constEnd())
                                element.position = QPointF(frame->x, frame->y);
                        } else {
                            const BoardLayoutEngine::Section section{key, *move, {item}, BoardLayoutEngine::Layout::Auto, std::nullopt};
                            const CanvasPoint near = QuorvelWriteService::anchor(info, std::nullopt, edit.elements);
                            // The new section is spaced by whose item it holds: compact for the
                            // AI's own, spacious for the user's.
                            const QList<BoardLayoutEngine::PlacedSection> placed = BoardLayoutEngine::place(
                                {section}, near, others, owned ? BoardLayoutEngine::Spacing::Compact : BoardLayoutEngine::Spacing::Spacious,
                                QuorvelWriteService::headingMeasure());
                            if (!placed.isEmpty()) {
                                if (const auto frame = placed.first().frames.constFind(element.id); frame != placed.first().frames.constEnd())
                                    element.position = QPointF(frame->x, frame->y);
                                if (placed.first().headingFrame) {
                                    CanvasElement heading = service.headingNote(call, *move, *placed.first().headingFrame, edit.nextZ());
                                    // A heading made for a user's item carries no section name, in
                                    // line with the item itself, whose provenance isn't given one
                                    // either.
                                    if (!owned)
                                        heading.provenance->section.reset();
                                    edit.elements.append(heading);
                                }
                            }
                        }
                        if (owned && element.provenance)
                            element.provenance->section = *move;
                    }

                    if (!(element == before)) {
                        edit.replace(element);
                        out.updated.append({info.id, element});
                    }
                }

                // Sections of the AI's own items that hold a resized item are laid out again in place.
                for (const ReferenceCluster& cluster : sections.value(info.id)) {
                    QList<QUuid> members;
                    for (const QString& member : cluster.memberIDs) {
                        if (const auto parsed = QuorvelWriteService::parseReference(member))
                            members.append(parsed->second);
                    }
                    // Also passes over a group whose member references could not be parsed at all,
                    // as none_of is true for an empty list.
                    if (std::none_of(members.begin(), members.end(), [&](const QUuid& id) { return resized.contains(id); }))
                        continue;
                    const QHash<QUuid, CanvasElement> table = edit.dictionary();
                    // One member that is missing or belongs to the user leaves the whole group as
                    // it is. Moving just the others would shift them around an item that may not
                    // be moved without approval.
                    if (std::any_of(members.begin(), members.end(),
                                    [&](const QUuid& id) { return !table.contains(id) || !QuorvelWriteService::isAIOwned(*table.constFind(id)); }))
                        continue;
                    QList<BoardLayoutEngine::Item> items;
                    for (const QUuid& id : std::as_const(members))
                        items.append({id, CanvasSize::from(table.value(id).size), BoardLayoutEngine::Kind::Note, BoardLayoutEngine::TileSize::Medium});
                    const BoardLayoutEngine::PlacedSection placed = BoardLayoutEngine::layoutSection(
                        BoardLayoutEngine::Section{cluster.id, std::nullopt, items, BoardLayoutEngine::Layout::Auto, std::nullopt});
                    for (auto it = placed.frames.begin(); it != placed.frames.end(); ++it) {
                        CanvasElement element = table.value(it.key());
                        // The layout has its own origin, so frames are shifted to the group's old
                        // corner. With the group at x 500, the layout's bounds at x 20 and a frame
                        // at x 140, the item lands at 620. These moves aren't added to the updated
                        // list.
                        element.position = QPointF(cluster.bounds.x() + it->x - placed.bounds.x, cluster.bounds.y() + it->y - placed.bounds.y);
                        edit.replace(element);
                    }
                }
            }
            return out;
        });
    return continuedOnMainThread(std::move(written), [&service, &call, boards, skipped](const std::pair<UpdateOutcome, QList<AIChangeOp>>& result) {
        const UpdateOutcome& outcome = result.first;

        // A dry run skips the bump but still builds the same reply from the outcome.
        if (!call.dryRun()) {
            QList<QUuid> ids;
            for (const BoardInfo& info : std::as_const(boards))
                ids.append(info.id);
            service.bump(call, {{QStringLiteral("updated"), qint64(outcome.updated.size()) - outcome.labelled}, {QStringLiteral("labelled"), outcome.labelled}},
                 ids);
        }
        JsonArray updated;
        for (const auto& [boardID, element] : outcome.updated)
            updated.emplace_back(QuorvelWriteService::created(boardID, element, std::nullopt));
        const qint64 count = outcome.updated.size();
        const QString summary = QStringLiteral("Updated ") + QString::number(count) + QStringLiteral(" reference") + (count == 1 ? QString() : QStringLiteral("s"));
        // A board is passed along just when the call covers exactly one. skipped is read at this
        // point because both the parsing of the entries and the edit add to it.
        return service.finish(call, summary, boards.size() == 1 ? std::optional<BoardInfo>(boards.first()) : std::nullopt,
                      JsonObject{{QStringLiteral("updated"), updated}, {QStringLiteral("skipped"), *skipped}});
    });
}

} // namespace

// Control passes through three stages: the entries are checked and grouped here, updateRead
// decides on approval from a reading of the boards, and its callback edits them. As call is held
// by reference across all stages, it must outlive the returned future.
QFuture<QuorvelMCPResponse> QuorvelUpdateReferences::update(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    const JsonObject& args = call.args.values();
    const auto listIt = args.find(QStringLiteral("updates"));
    if (listIt == args.end() || !listIt->second.isArray() || listIt->second.toArray().empty())
        throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("updates must list 1\u201350 changes."));

    // What the call skips, read by the reply once the boards are written.
    const auto skipped = std::make_shared<JsonArray>();
    QList<QUuid> boardOrder;
    QHash<QUuid, QList<PendingEdit>> grouped;
    for (const JsonValue& value : listIt->second.toArray()) {
        if (!value.isObject())
            continue;
        const JsonObject& object = value.toObject();
        const auto text = updateString(object, QStringLiteral("reference_id"));
        const auto parsed = text ? QuorvelWriteService::parseReference(*text) : std::nullopt;
        if (!parsed) {
            // No usable reference exists to name the entry by, hence the question mark. One bad
            // entry doesn't stop the others.
            skipped->emplace_back(QuorvelWriteService::skip(QStringLiteral("?"), QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("reference_id is required.")));
            continue;
        }
        // The hash has no order of its own, so the list keeps the boards in the order they are
        // first named, each once. Entries for one board also stay in request order, which matters
        // when two of them change the same item.
        if (!grouped.contains(parsed->first))
            boardOrder.append(parsed->first);
        grouped[parsed->first].append(PendingEdit{parsed->second, object, *text});
    }
    const QList<BoardInfo> boards = service.writableBoards(boardOrder, call);

    return continuedOnMainThread(service.leasedElementsThen(boards),
                                 [&service, &call, boards, grouped, skipped](const QList<QList<CanvasElement>>& read) {
                                     return updateRead(service, call, boards, grouped, skipped, read);
                                 });
}

} // namespace quorvel
