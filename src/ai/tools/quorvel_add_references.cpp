// quorvel_add_references: the request and item checks, the sources that need
// no network, and the placement of the materials by section.
#include "ai/tools/quorvel_add_references.h"

#include "ai/changes/ai_change_center.h"
#include "ai/changes/ai_support.h"
#include "ai/bridge/quorvel_mcp_failure.h"
#include "canvas_engine/canvas_grid.h"
#include "canvas_engine/canvas_insertion_placement.h"
#include "document/element_labels.h"
#include "elements/note_appearance_presets.h"
#include "elements/note_text_layout.h"
#include "inbox/reference_transfer_service.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/uuid_text.h"
#include "search/index/reference_index.h"
#include "search/types/reference_urls.h"
#include "values/canonical_text.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

using Material = QuorvelWriteService::Material;

// Each key here names one way to say where an item's content comes from. prepare counts how many
// of them an item gives, and lists the keys found, in this order, when it refuses an item with two
// or more.
const QString kAddingSourceKeys[] = {QStringLiteral("candidate_id"),          QStringLiteral("image_url"),
                               QStringLiteral("page_url"),              QStringLiteral("existing_reference_id"),
                               QStringLiteral("note_text"),             QStringLiteral("palette_colors"),
                               QStringLiteral("font_family")};

QString addingQuoted(const QString& text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// Adds an "s" for every count but 1, so 0 gives "0 references", 1 gives "1 reference" and 2 gives
// "2 references". The noun must therefore be one whose plural is formed that way.
QString addingPlural(qint64 n, const QString& noun)
{
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

QuorvelMCPFailure addingInvalid(const QString& message)
{
    return QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), message);
}

// Gives the layout engine's kind for an element's kind. Images and videos share Visual. The switch
// has no default label, so a compiler with switch warnings on can point out a newly added case;
// the return after it covers a value outside the cases.
BoardLayoutEngine::Kind layoutKindOf(const CanvasElementKind& kind)
{
    switch (kind.kindCase()) {
    case CanvasElementKind::Case::Note: return BoardLayoutEngine::Kind::Note;
    case CanvasElementKind::Case::Palette: return BoardLayoutEngine::Kind::Palette;
    case CanvasElementKind::Case::Font: return BoardLayoutEngine::Kind::Font;
    case CanvasElementKind::Case::Image:
    case CanvasElementKind::Case::Video: return BoardLayoutEngine::Kind::Visual;
    case CanvasElementKind::Case::Link: return BoardLayoutEngine::Kind::Link;
    }
    return BoardLayoutEngine::Kind::Visual;
}

// ---- Sources without network ----

void noteSource(const AddItem& item, Material& material)
{
    const QString text = *item.string(QStringLiteral("note_text"));
    // The limit is on UTF-8 bytes, not characters: 30,000 characters of three bytes each make
    // 90,000 bytes and are refused, while 60,000 ASCII letters pass.
    if (text.toUtf8().size() > 65536)
        throw addingInvalid(QStringLiteral("note_text is limited to 64 KiB."));
    const QString wanted = item.string(QStringLiteral("note_style")).value_or(QStringLiteral("paper"));
    // Preset names are compared exactly, so each word is first brought to a capital followed by
    // small letters: "paper" becomes "Paper" and "deep BLUE" becomes "Deep Blue". A name that
    // matches no preset falls back to the first preset instead of failing the item.
    QStringList words = wanted.split(u' ');
    for (QString& word : words)
        word = word.left(1).toUpper() + word.mid(1).toLower();
    const QString name = words.join(u' ');
    const QList<NoteAppearancePreset>& presets = NoteAppearancePreset::all();
    const auto preset = std::find_if(presets.begin(), presets.end(), [&](const NoteAppearancePreset& p) { return p.name == name; });
    NoteStyle style = (preset != presets.end() ? *preset : presets.first()).applied(NoteStyle{});
    // Texts of 121 graphemes or more get a fixed wrap width. It has to be set before the size is
    // measured below, because the measurement takes the style and the stored size must fit the
    // wrapped text.
    if (graphemeCount(text) >= 121)
        style.wrapWidth = 400;
    material.kind = CanvasElementKind::note(text);
    material.natural = NoteTextLayout::size(text, style);
    material.layoutKind = BoardLayoutEngine::Kind::Note;
    material.noteStyle = style;
}

// Fills the material from the item's colour strings. One unreadable string refuses the whole
// palette, so a palette is not added with some of its colours left out. The caller must have
// checked that palette_colors is there and is an array.
void paletteSource(const AddItem& item, Material& material)
{
    QStringList strings;
    for (const JsonValue& value : item.object.at(QStringLiteral("palette_colors")).toArray()) {
        if (value.isString())
            strings.append(value.toString());
    }
    QList<Color> colours;
    QStringList refused;
    for (const QString& text : strings) {
        if (const auto colour = QuorvelWriteService::color(text))
            colours.append(*colour);
        else
            refused.append(text);
    }
    // Refused strings are reported before the count is checked, so a list holding nothing but bad
    // values is told which values are bad instead of being called empty. At most three are quoted,
    // to keep the message short.
    if (!refused.isEmpty()) {
        QStringList named;
        for (const QString& text : refused.mid(0, 3))
            named.append(addingQuoted(text));
        throw addingInvalid(QStringLiteral("palette_colors has values that are not #RRGGBB colors: ") + named.join(QStringLiteral(", "))
                              + QStringLiteral(". The palette was not added."));
    }
    if (colours.isEmpty() || colours.size() > 16)
        throw addingInvalid(QStringLiteral("palette_colors must be 1–16 #RRGGBB values."));
    const QString name = item.string(QStringLiteral("palette_name")).value_or(QStringLiteral("Palette"));
    const double n = static_cast<double>(colours.size());
    material.kind = CanvasElementKind::palette(PaletteData::make(name, colours));
    // The width is 48 for each colour, held between 208 and 480: 4 colours give 192 and are raised
    // to 208, 5 give 240, 10 give 480, and 16 would give 768 but stay at 480.
    material.natural = QSizeF(std::min(std::max(48 * n, 208.0), 480.0), 176);
    material.layoutKind = BoardLayoutEngine::Kind::Palette;
}

// Notes down which element to copy and takes no content yet. The content is read in placeBody,
// where the source boards are open for the edit, so the copy reflects the element as it is then.
void copySource(const AddItem& item, const QuorvelWriteService::Call& call, Material& material)
{
    const auto parsed = QuorvelWriteService::parseReference(*item.string(QStringLiteral("existing_reference_id")));
    // The source board must be among the boards this call may read. An id that does not parse and
    // one on an unreadable board get the same answer, so the reply does not reveal that a hidden
    // board exists.
    const bool readable = parsed && std::any_of(call.context.readable.begin(), call.context.readable.end(),
                                                [&](const BoardInfo& board) { return board.id == parsed->first; });
    if (!readable)
        throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("existing_reference_id is unknown or hidden."));
    material.copiedFrom = parsed;
}

} // namespace

// ---- Item values ----

std::optional<QString> AddItem::string(const QString& key) const
{
    const auto it = object.find(key);
    // A missing key, a value that is not a string and an empty string all give none, so callers
    // that get a value may rely on its having at least one character.
    if (it == object.end() || !it->second.isString() || it->second.toString().isEmpty())
        return std::nullopt;
    return it->second.toString();
}

std::optional<double> AddItem::number(const QString& key) const
{
    // Gives none for a missing key, for a number written as a string and for a value that is not
    // finite, so coordinates read through here can go into geometry without another check.
    const auto it = object.find(key);
    if (it == object.end() || !it->second.isNumber())
        return std::nullopt;
    const double value = it->second.toDouble();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Tells whether the key is given at all, which is wider than what string accepts: any value except
// an empty string counts, whatever its type. This lets an array such as palette_colors count as a
// source, and an empty array too, which paletteSource then refuses with its own message.
bool AddItem::counts(const QString& key) const
{
    const auto it = object.find(key);
    return it != object.end() && !(it->second.isString() && it->second.toString().isEmpty());
}

// ---- Shared rules ----

std::pair<std::optional<QString>, bool> QuorvelWriteService::sectionTitle(const std::optional<QString>& text)
{
    if (!text)
        return {std::nullopt, false};
    // Runs of white space become one space and the ends are trimmed, so "  Night   sky " becomes
    // "Night sky" and a title of blanks counts as no title.
    const QString folded = text->simplified();
    if (folded.isEmpty())
        return {std::nullopt, false};
    if (graphemeCount(folded) <= 120)
        return {folded, false};
    // 119 graphemes and the ellipsis make exactly 120, the longest title accepted above. The cut
    // falls between graphemes, so a combined character is not broken, and the true flag lets the
    // caller warn about the shortening.
    return {graphemePrefix(folded, 119) + QStringLiteral("\u2026"), true};
}

std::optional<Color> QuorvelWriteService::color(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    // One leading "#" at most: "##123456" and "#12#3456" are no colours.
    if (start < end && text[start] == u'#')
        ++start;
    // What is left after the blanks and the optional "#" must be exactly six digits, so the short
    // form "#abc" and forms with an alpha part are refused.
    const QStringView digits = QStringView(text).mid(start, end - start);
    if (digits.size() != 6)
        return std::nullopt;
    for (QChar c : digits) {
        // A character outside Latin-1 turns into 0 and fails the digit test; the second condition
        // keeps out Latin-1 characters above ASCII, whatever the locale says of them. The check
        // has to come before the conversion below, which does not ask whether it succeeded and
        // would turn bad text into 0, that is black.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7f)
            return std::nullopt;
    }
    // Six hexadecimal digits fit in 24 bits, so this cannot overflow. "#336699" splits into 51,
    // 102 and 153, which divided by 255 give 0.2, 0.4 and 0.6, with full opacity.
    const uint value = digits.toUInt(nullptr, 16);
    return Color{double((value >> 16) & 0xff) / 255, double((value >> 8) & 0xff) / 255, double(value & 0xff) / 255, 1};
}

// ---- The call ----

AddReferencesRun::AddReferencesRun(QuorvelWriteService& service, QuorvelWriteService::Call& call)
    : service_(service)
    , call_(call)
{
}

// Runs the whole call: begin checks the request, next works through the items, and finish places
// what they gave. The future is taken from the promise first, so the caller gets a valid reply
// even when the run ends early. Failures after this point reach the caller through that future and
// are not thrown from here.
QFuture<QuorvelMCPResponse> AddReferencesRun::start(QuorvelWriteService& service, QuorvelWriteService::Call& call)
{
    auto run = std::make_shared<AddReferencesRun>(service, call);
    QFuture<QuorvelMCPResponse> reply = run->promise_->future();
    run->promise_->start();
    try {
        // False means that a proposal will answer the call, so no item may be prepared. An
        // exception from begin ends the reply in the handler below, while next catches its own.
        if (!run->begin())
            return reply;
    } catch (...) {
        run->fail(std::current_exception());
        return reply;
    }
    run->next();
    return reply;
}

// Ends the reply with an exception. The promise can be finished once, so each caller returns
// straight after this and must not go on to settle it another way.
void AddReferencesRun::fail(std::exception_ptr failure)
{
    promise_->setException(std::move(failure));
    promise_->finish();
}

// Checks the destination and the items and sets up what the item steps need. Returns false when
// the reply has been handed to a proposal, and throws when the request is refused; in both cases
// nothing has been placed.
bool AddReferencesRun::begin()
{
    const auto destinationArgument = call_.args.string(QStringLiteral("destination"));
    // A destination of "waiting_room" wins over board_id and is itself used as the identifier. Any
    // other destination text is passed over and board_id decides.
    const std::optional<QString> identifier = destinationArgument && *destinationArgument == u"waiting_room"
                                                  ? destinationArgument
                                                  : call_.args.string(QStringLiteral("board_id"));
    destination_ = service_.board(identifier, call_);
    service_.requireWritable(destination_, call_);

    const auto itemsValue = call_.args.values().find(QStringLiteral("items"));
    if (itemsValue == call_.args.values().end() || !itemsValue->second.isArray() || itemsValue->second.toArray().empty())
        throw addingInvalid(QStringLiteral("items must list 1–50 references to add."));
    items_ = itemsValue->second.toArray();

    // With drafts-only access, a board that is not a draft is not written directly: the user is
    // asked through a proposal. When proposal gives no reply, the run goes on and adds the
    // references itself.
    if (call_.context.level == AIAccessLevel::DraftsOnly && !service_.center().draftBoards().contains(destination_.id)) {
        const QString summary = call_.clientName() + QStringLiteral(" wants to add ")
                                + addingPlural(qint64(items_.size()), QStringLiteral("reference")) + QStringLiteral(" to ")
                                + addingQuoted(destination_.title) + u'.';
        if (auto reply = service_.proposal(call_, summary, {}, false, false, {destination_}, {})) {
            // The proposal's result is passed on to this call's reply. The promise is captured
            // rather than the run, since the run has nothing more to do and may go away while the
            // proposal is still open.
            whenSettledOnMainThread(std::move(*reply), [promise = promise_](const QFuture<QuorvelMCPResponse>& settled) {
                detail::settlePromise(*promise, [&] { return settledResult(settled); });
            });
            return false;
        }
    }

    // Reached when the run really goes on. The spellings must be there before next starts, because
    // prepare matches each item's labels against them.
    vocabulary_ = service_.labelVocabulary(call_).spellings;
    network_.start(service_.networkDeadline());
    return true;
}

// Works through the items from position_ until they are used up, then goes to finish. It can be
// entered more than once: a started fetch leaves the loop, and the next entry takes up where
// position_ stands, so all state between items has to live in the run and not in locals.
void AddReferencesRun::next()
{
    try {
        while (position_ < items_.size()) {
            // The position moves on before the item is handled, so coming back after a fetch takes
            // the following item and not the same one again. An entry that is not an object still
            // uses up its number, which keeps item indexes equal to places in the request.
            const size_t at = position_++;
            if (!items_[at].isObject())
                continue;
            const AddItem item{qsizetype(at), items_[at].toObject()};
            std::optional<Material> material = prepare(item);
            if (!material)
                continue;
            // A fetched item leaves the loop when its fetch has started, so a later item is not
            // prepared until the run is entered again. When fetchSource returns false there is
            // nothing to wait for and the loop goes straight on.
            if (fetchesSource(item)) {
                if (fetchSource(item, std::move(*material)))
                    return; // goes on when the fetch ends
                continue;
            }
            settle(item, std::move(*material), [&](Material& made) { resolveSource(item, made); });
        }
    } catch (...) {
        return fail(std::current_exception());
    }
    finish();
}

void AddReferencesRun::finish()
{
    try {
        // The argument must be a JSON boolean that is true. A missing key, the text "true" or the
        // number 1 all leave duplicates refused.
        allowDuplicates_ = call_.args.values().count(QStringLiteral("allow_duplicates"))
                           && call_.args.values().at(QStringLiteral("allow_duplicates")).isBool()
                           && call_.args.values().at(QStringLiteral("allow_duplicates")).toBool();
        if (const auto near = call_.args.string(QStringLiteral("near_reference_id")))
            near_ = QuorvelWriteService::parseReference(*near);
        // The run lives until the placement's write has ended.
        whenSettledOnMainThread(place(), [self = shared_from_this()](const QFuture<QuorvelMCPResponse>& settled) {
            detail::settlePromise(*self->promise_, [&] { return settledResult(settled); });
        });
    } catch (...) {
        return fail(std::current_exception());
    }
}

// Does the part that all kinds of source share: labels, the one-source rule, size, position,
// section and caption. Returns none after noting a skip when the item gives several sources.
// Lesser problems leave a warning or a notice and the item goes on.
std::optional<QuorvelWriteService::Material> AddReferencesRun::prepare(const AddItem& item)
{
    const QString name = item.name();

    // Labels: what cleaning refuses is named in a warning.
    QStringList given;
    const auto labelsValue = item.object.find(QStringLiteral("labels"));
    if (labelsValue != item.object.end() && labelsValue->second.isArray()) {
        for (const JsonValue& value : labelsValue->second.toArray()) {
            if (value.isString())
                given.append(value.toString());
        }
    }
    QStringList refused;
    for (const QString& label : given) {
        if (!ElementLabels::clean(label))
            refused.append(label);
    }
    // The full list goes in, refused labels included, because the refused list above serves the
    // warning alone. The vocabulary lets labels take the spellings already known to the service.
    const QStringList labels = ElementLabels::merge({}, given, vocabulary_);
    if (!refused.isEmpty()) {
        QStringList named;
        for (const QString& label : refused.mid(0, 3))
            named.append(addingQuoted(graphemePrefix(label, 20)));
        warnings_.append(name + QStringLiteral(": ignored labels that are empty, over 48 characters or contain a comma: ")
                         + named.join(QStringLiteral(", ")));
    }

    // One source.
    QStringList sources;
    for (const QString& key : kAddingSourceKeys) {
        if (item.counts(key))
            sources.append(key);
    }
    // image_url and page_url may be given together: the page then no longer counts as a source of
    // its own, so the pair passes as one source. page_url with any other source is still refused.
    if (sources.contains(QStringLiteral("image_url")))
        sources.removeAll(QStringLiteral("page_url"));
    // An item with no source at all passes here and is refused later by resolveSource, whose
    // message lists the choices.
    if (sources.size() >= 2) {
        skipped_.emplace_back(QuorvelWriteService::skip(
            name, QStringLiteral("INVALID_ARGUMENT"),
            QStringLiteral("Give one source per item; this one has ") + sources.join(QStringLiteral(", ")) + u'.'));
        return std::nullopt;
    }

    Material material;
    material.index = item.index;
    material.labels = labels;
    material.provenance = service_.provenance(call_);
    // A missing size and one that is not recognised both become Medium, so a wrong size does not
    // cost the item.
    material.size = BoardLayoutEngine::tileSizeFromString(item.string(QStringLiteral("size")).value_or(QString()))
                        .value_or(BoardLayoutEngine::TileSize::Medium);

    const auto x = item.number(QStringLiteral("x"));
    // Both coordinates are needed; one without the other is treated as no position and gives no
    // notice. A full pair on a board that is not a draft adds a POSITION_IGNORED entry to the
    // skipped list, yet the item is still added, so that list can hold items that were placed.
    const auto y = x ? item.number(QStringLiteral("y")) : std::nullopt;
    if (x && y) {
        if (service_.center().draftBoards().contains(destination_.id))
            material.explicitPosition = QPointF(*x, *y);
        else
            skipped_.emplace_back(QuorvelWriteService::skip(
                name, QStringLiteral("POSITION_IGNORED"), QStringLiteral("x/y is only honored on AI draft boards; placed by section instead.")));
    }

    const auto sectionValue = item.object.find(QStringLiteral("section"));
    const auto [section, truncated] = QuorvelWriteService::sectionTitle(
        sectionValue != item.object.end() && sectionValue->second.isString() ? std::optional(sectionValue->second.toString())
                                                                             : std::nullopt);
    material.section = section;
    if (truncated)
        warnings_.append(name + QStringLiteral(": the section title was longer than 120 characters and was shortened."));
    material.caption = item.string(QStringLiteral("caption"));
    return material;
}

// Runs one item's resolve step and keeps its failure to that item. The material joins the list
// after resolve has returned, so a half-filled one is not placed. Exceptions not derived from
// std::exception pass through to the caller.
void AddReferencesRun::settle(const AddItem& item, Material material, const std::function<void(Material&)>& resolve)
{
    const QString name = item.name();
    try {
        resolve(material);
        materials_.append(std::move(material));
    } catch (const QuorvelMCPFailure& failure) {
        skipped_.emplace_back(QuorvelWriteService::skip(name, failure.code, failure.message));
    } catch (const std::exception& error) {
        // Errors that fetchFailure recognises keep the code and message it gives. Whatever it does
        // not recognise is reported as a font that could not be loaded, so a new kind of resolve
        // step that can throw other errors needs its own handling here.
        if (const auto fetch = AddReferencesRun::fetchFailure(error))
            skipped_.emplace_back(QuorvelWriteService::skip(name, fetch->first, fetch->second));
        else
            skipped_.emplace_back(QuorvelWriteService::skip(
                name, QStringLiteral("FONT_UNAVAILABLE"), QStringLiteral("That font family could not be loaded from Google Fonts or Fontshare.")));
    }
}

// Picks the source step by the first key that holds a usable value. prepare has already refused
// items with several sources, so the order of these checks does not choose between rivals. A
// source key with a value of the wrong type matches none of them and ends in the error below.
void AddReferencesRun::resolveSource(const AddItem& item, Material& material)
{
    if (item.string(QStringLiteral("candidate_id")))
        return candidateSource(item, material);
    if (item.string(QStringLiteral("existing_reference_id")))
        return copySource(item, call_, material);
    if (item.string(QStringLiteral("note_text")))
        return noteSource(item, material);
    const auto palette = item.object.find(QStringLiteral("palette_colors"));
    if (palette != item.object.end() && palette->second.isArray())
        return paletteSource(item, material);
    throw addingInvalid(QStringLiteral("Each item needs one source: candidate_id, image_url, page_url, existing_reference_id, "
                                         "note_text, palette_colors or font_family."));
}

// ---- Placement ----

QFuture<QuorvelMCPResponse> AddReferencesRun::place()
{
    QList<ReferenceCluster> clusters;
    // Groups are looked up for ordinary boards, since the inbox has no sections to join. A failed
    // lookup is not fatal: the list stays empty and titled sections are laid out as new ones
    // instead of beside their existing group.
    if (!destination_.isInbox && service_.index()) {
        try {
            clusters = service_.index()->clusters({destination_.id});
        } catch (const std::exception& error) {
            aiIgnoreFailure("reading the destination's groups before adding references", error);
        }
    }

    // The boards of copied elements are opened together with the destination, because placeBody
    // reads the elements from the same set of edits. A source board left out here would make its
    // copies end as REFERENCE_UNAVAILABLE.
    QList<BoardInfo> boards{destination_};
    for (const Material& material : std::as_const(materials_)) {
        if (!material.copiedFrom)
            continue;
        for (const BoardInfo& board : call_.context.readable) {
            if (board.id == material.copiedFrom->first)
                boards.append(board);
        }
    }

    const qsizetype n = materials_.size();
    const QString live = QStringLiteral("adding ") + addingPlural(n, QStringLiteral("reference"));
    // The edit runs in placeBody and the reply is built in placed once the write is over. Both
    // closures hold the run, since the materials, warnings and report they use are its members.
    QFuture<std::pair<QList<Created>, QList<AIChangeOp>>> written = service_.withBoardsThen<QList<Created>>(
        boards, call_, QStringLiteral("Added references to ") + addingQuoted(destination_.title), true, live,
        [self = shared_from_this(), clusters](QuorvelWriteService::EditMap& edits) { return self->placeBody(edits, clusters); });
    return continuedOnMainThread(std::move(written), [self = shared_from_this()](const std::pair<QList<Created>, QList<AIChangeOp>>& result) {
        return self->placed(result.first);
    });
}

// Builds the reply from what was placed. It relies on report_, splitWarnings_ and the late entries
// of skipped_, which placeBody fills, so it must come after it.
QuorvelMCPResponse AddReferencesRun::placed(const QList<Created>& created)
{
    const qint64 count = created.size();
    const QString summary = count > 0 ? QStringLiteral("Added ") + addingPlural(count, QStringLiteral("reference")) + QStringLiteral(" to ")
                                            + addingQuoted(destination_.title)
                                      : QStringLiteral("Added nothing to ") + addingQuoted(destination_.title);
    qint64 labelled = 0;
    qint64 processing = 0;
    QList<QUuid> ids;
    JsonArray createdEntries;
    for (const Created& entry : created) {
        if (!entry.element.labels.isEmpty())
            ++labelled;
        // Everything but notes is counted here, so a palette adds to this number as well as an
        // image.
        if (!entry.element.kind.is(CanvasElementKind::Case::Note))
            ++processing;
        ids.append(entry.element.id);
        createdEntries.emplace_back(QuorvelWriteService::created(destination_.id, entry.element, entry.section));
    }
    // A dry run skips the counters, as nothing was really added.
    if (!call_.dryRun()) {
        try {
            service_.bump(call_, {{QStringLiteral("added"), count}, {QStringLiteral("labelled"), labelled}}, {destination_.id});
        } catch (const std::exception& error) {
            // The references are on the board: say so, and keep the receipt,
            // so that a retry does not add them again.
            const QString reason = dynamic_cast<const QuorvelMCPFailure*>(&error)
                                       ? static_cast<const QuorvelMCPFailure&>(error).message
                                       : QString::fromUtf8(error.what());
            throw AIPartialWriteError(summary + QStringLiteral(", then: ") + reason, {destination_.id}, {},
                                      call_.changeset ? std::optional<QUuid>(call_.changeset->id) : std::nullopt);
        }
    }
    service_.show(destination_, ids, call_);

    JsonArray warnings;
    for (const QString& text : std::as_const(warnings_))
        warnings.emplace_back(text);
    for (const QString& text : std::as_const(splitWarnings_))
        warnings.emplace_back(text);
    for (const QString& text : report_.warnings())
        warnings.emplace_back(text);

    JsonObject payload{
        {QStringLiteral("status"), count > 0 ? QStringLiteral("ok") : QStringLiteral("nothing_added")},
        {QStringLiteral("created"), createdEntries},
        {QStringLiteral("created_count"), int64_t(count)},
        {QStringLiteral("skipped"), skipped_},
        {QStringLiteral("warnings"), warnings},
        {QStringLiteral("layout"), report_.value()},
        {QStringLiteral("processing"), int64_t(processing)},
        {QStringLiteral("next_steps"), JsonArray{QStringLiteral("Check the layout with quorvel_render_board (mark_ids: true)."),
                                                 QStringLiteral("Adjust with quorvel_arrange_board or quorvel_update_references if something looks wrong.")}},
    };
    return service_.finish(call_, summary, destination_, std::move(payload));
}

// Turns the materials into elements within the open edits, in a fixed order: fill in copies, drop
// those whose source is gone, drop duplicates, then place. Returns what was created; an empty list
// leaves the destination as it was.
QList<AddReferencesRun::Created> AddReferencesRun::placeBody(QuorvelWriteService::EditMap& edits,
                                                            const QList<ReferenceCluster>& clusters)
{
    const auto destinationEdit = edits.find(destination_.id);
    if (destinationEdit == edits.end())
        throw QuorvelMCPFailure(QStringLiteral("REFERENCE_UNAVAILABLE"), QStringLiteral("Board unavailable."));
    // Works on copies of the edit and of the materials. The edit goes back into the map at the
    // very end, so an exception or an early return on the way leaves the destination's entry
    // without half-placed elements.
    QuorvelWriteService::BoardEdit edit = *destinationEdit;
    QList<Material> materials = materials_;
    QList<Created> created;

    // Copies take their content from the leased source boards.
    for (Material& material : materials) {
        if (!material.copiedFrom)
            continue;
        const auto source = material.copiedFrom->first == destination_.id ? destinationEdit : edits.find(material.copiedFrom->first);
        if (source == edits.end())
            continue;
        const auto element = std::find_if(source->elements.begin(), source->elements.end(),
                                           [&](const CanvasElement& e) { return e.id == material.copiedFrom->second; });
        if (element == source->elements.end())
            continue;
        material.kind = element->kind;
        material.layoutKind = layoutKindOf(element->kind);
        material.natural = element->size;
        // An origin the element already carries is kept, but its board and element ids are
        // replaced, so a copy of a copy points at the element it was directly taken from.
        CanvasPasteOrigin origin = element->pasteOrigin.value_or(CanvasPasteOrigin{});
        origin.boardID = material.copiedFrom->first;
        origin.elementID = material.copiedFrom->second;
        material.origin = origin;
        material.filename = element->originalFilename;
        // The source's own labels are joined with those the item asked for, so copying does not
        // lose labels.
        material.labels = ElementLabels::merge(element->labels, material.labels);
        // These three fields tell where the content itself came from and follow the source
        // element. The rest of the provenance stays that of this call, which made the copy.
        material.provenance.fetchedFrom = element->provenance ? element->provenance->fetchedFrom : std::nullopt;
        material.provenance.assetURL = element->provenance ? element->provenance->assetURL : std::nullopt;
        material.provenance.attribution = element->provenance ? element->provenance->attribution : std::nullopt;
        material.resolved = true;
    }
    QList<Material> kept;
    for (Material& material : materials) {
        // Still unresolved means that the board was not among the edits or the element is no
        // longer on it. The item is named by its index in the request, counted from 0, so the
        // first one is "#0".
        if (material.copiedFrom && !material.resolved) {
            skipped_.emplace_back(QuorvelWriteService::skip(QStringLiteral("#") + QString::number(material.index),
                                                            QStringLiteral("REFERENCE_UNAVAILABLE"),
                                                            QStringLiteral("The referenced item no longer exists.")));
            continue;
        }
        kept.append(std::move(material));
    }
    materials = std::move(kept);

    // Collects what the board already holds: the file names of its images, the canonical URLs of
    // its links and the asset URLs in its provenance. A material is a duplicate when its hash or
    // its URL is found among them, and one that has neither cannot be a duplicate.
    if (!allowDuplicates_) {
        QSet<QString> hashes;
        QSet<QString> urls;
        for (const CanvasElement& element : std::as_const(edit.elements)) {
            if (const CanvasImageAsset* image = element.kind.imageAsset(); image && image->fileURL)
                hashes.insert(QFileInfo(image->fileURL->path()).fileName());
            if (const LinkCardData* link = element.kind.linkData())
                urls.insert(canonicalReferenceURL(link->url.toString(QUrl::FullyEncoded)));
            if (element.provenance && element.provenance->assetURL)
                urls.insert(*element.provenance->assetURL);
        }
        QList<Material> unique;
        for (Material& material : materials) {
            const bool duplicate = (material.identityHash && hashes.contains(*material.identityHash))
                                   || (material.identityURL && urls.contains(*material.identityURL));
            // Added after the check, so a material does not match itself, and before the next one,
            // so that two equal items in one request count as duplicates too: the first is kept
            // and the second is skipped.
            if (material.identityHash)
                hashes.insert(*material.identityHash);
            if (material.identityURL)
                urls.insert(*material.identityURL);
            if (duplicate) {
                skipped_.emplace_back(QuorvelWriteService::skip(
                    QStringLiteral("#") + QString::number(material.index), QStringLiteral("DUPLICATE"),
                    QStringLiteral("Already on ") + addingQuoted(destination_.title) + QStringLiteral(". Pass allow_duplicates: true to add it again.")));
                continue;
            }
            unique.append(std::move(material));
        }
        materials = std::move(unique);
    }

    if (materials.isEmpty())
        return created;

    // Has to be set before the first call of element, which takes its stacking number from here
    // and moves it on. The new elements thus follow each other from the edit's next free number.
    z_ = edit.nextZ();
    if (destination_.isInbox) {
        // Everything added to the inbox by this call shares one batch id and one capture time,
        // with the item's place in the batch beside it. That place stops at 63, so the 64th item
        // and all later ones carry the same number.
        const QUuid batch = makeUuid();
        const QDateTime capturedAt = wholeSeconds(service_.clock().now());
        QList<CanvasElement> made;
        for (qsizetype i = 0; i < materials.size(); ++i) {
            CanvasElement element = this->element(materials[i]);
            element.capture = InboxCapture{capturedAt, batch, std::min<qint64>(i, 63)};
            made.append(element);
        }
        const QList<CanvasElement> placed = ReferenceTransferService::position(made, QPointF(0, 0), edit.elements);
        for (const CanvasElement& element : placed) {
            edit.elements.append(element);
            created.append(Created{element, std::nullopt});
        }
    } else {
        placeOnBoard(edit, materials, clusters, created);
    }

    // Taken after the placing, so the report covers the whole board with the new elements on it.
    report_ = QuorvelWriteService::layoutReport(edit.elements);
    *destinationEdit = edit;
    return created;
}

// Places the materials in three ways: at their explicit position, beside an existing group with
// the same title, or as new sections laid out together. Each element is appended to the edit as
// soon as it has its place, so the later steps see it as board content.
void AddReferencesRun::placeOnBoard(QuorvelWriteService::BoardEdit& edit, const QList<Material>& materials,
                                    const QList<ReferenceCluster>& clusters, QList<Created>& created)
{
    struct Group {
        QString key;
        std::optional<QString> title;
        QList<Material> items;
    };
    QList<Group> groups;
    for (const Material& material : materials) {
        if (material.explicitPosition) {
            CanvasElement element = this->element(material);
            // The given point is kept apart from snapping it to the grid; nothing here moves the
            // element away from others it may cover.
            element.position = QPointF(CanvasGrid::roundSnap(material.explicitPosition->x()),
                                       CanvasGrid::roundSnap(material.explicitPosition->y()));
            edit.elements.append(element);
            created.append(Created{element, material.section});
            continue;
        }
        // Titles that differ in capitals alone share a group: "Ideas" and "ideas" both give the
        // key "ideas", and the heading takes the spelling that came first. Items without a section
        // share the empty key. Groups keep the order in which they first appear.
        const QString key = material.section.value_or(QString()).trimmed().toLower();
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
        if (group == groups.end()) {
            groups.append(Group{key, material.section, {}});
            group = groups.end() - 1;
        }
        group->items.append(material);
    }

    // The layout works with ids and sizes and gives back frames by id. This index leads from an id
    // back to the full element and the section its item asked for.
    QHash<QUuid, std::pair<CanvasElement, std::optional<QString>>> index;
    QList<BoardLayoutEngine::Section> sections;
    const auto layout = BoardLayoutEngine::layoutFromString(call_.args.string(QStringLiteral("layout")).value_or(QString()))
                            .value_or(BoardLayoutEngine::Layout::Auto);
    for (const Group& group : groups) {
        QList<CanvasElement> elements;
        QList<BoardLayoutEngine::Item> items;
        std::optional<QUuid> hero;
        for (const Material& material : group.items) {
            const CanvasElement element = this->element(material);
            elements.append(element);
            index.insert(element.id, {element, material.section});
            items.append(BoardLayoutEngine::Item{element.id, CanvasSize{element.size.width(), element.size.height()},
                                                 material.layoutKind, material.size});
            // A section has one hero, so the first item of that size is taken; later ones keep
            // their Hero size in the item list.
            if (!hero && material.size == BoardLayoutEngine::TileSize::Hero)
                hero = element.id;
        }

        const ReferenceCluster* existing = nullptr;
        // Untitled items are not matched, or they would join whichever cluster has no title.
        // Cluster titles are folded in the same way as the keys, so capitals and blanks at the
        // ends do not prevent a match.
        if (!group.key.isEmpty()) {
            for (const ReferenceCluster& cluster : clusters) {
                if (cluster.title.value_or(QString()).trimmed().toLower() == group.key) {
                    existing = &cluster;
                    break;
                }
            }
        }
        if (existing) {
            const QHash<QUuid, CanvasRect> frames = QuorvelWriteService::appendBeside(items, *existing, edit.elements);
            for (CanvasElement element : elements) {
                // An item that appendBeside gave no frame goes through the insertion search
                // instead. Appending inside the loop matters, as the search for the next element
                // must see this one.
                if (const auto frame = frames.constFind(element.id); frame != frames.constEnd())
                    element = withFrame(element, *frame);
                else
                    element = insertionPlaced(element, edit.elements);
                edit.elements.append(element);
                created.append(Created{element, group.title});
            }
            continue;
        }
        sections.append(BoardLayoutEngine::Section{group.key.isEmpty() ? QStringLiteral("untitled") : group.key, group.title, items,
                                                   layout, hero});
    }
    if (sections.isEmpty())
        return;

    const BoardLayoutEngine::Split split = BoardLayoutEngine::split(sections);
    for (const QString& title : split.splitTitles)
        splitWarnings_.append(addingQuoted(title) + QStringLiteral(" had more than 40 items and was split into ") + addingQuoted(title + QStringLiteral(" (2)"))
                              + QStringLiteral(", … so each part reads as one group."));
    // Worked out after the explicit positions and the additions to existing groups, so the new
    // sections are anchored with those elements already on the board.
    const CanvasPoint anchor = QuorvelWriteService::anchor(destination_, near_, edit.elements);
    const QList<BoardLayoutEngine::PlacedSection> placed = BoardLayoutEngine::place(
        split.sections, anchor, edit.elements, BoardLayoutEngine::Spacing::Compact, QuorvelWriteService::headingMeasure());

    QSet<QUuid> framed;
    for (const BoardLayoutEngine::PlacedSection& section : placed) {
        // A heading takes its stacking number now, after all the elements made above have theirs,
        // so it lies above them. It is not put in the created list, so the reply's count covers
        // the references alone.
        if (section.headingFrame && section.title)
            edit.elements.append(service_.headingNote(call_, *section.title, *section.headingFrame, z_++));
        QList<std::pair<QUuid, CanvasRect>> frames;
        for (auto it = section.frames.begin(); it != section.frames.end(); ++it)
            frames.append({it.key(), it.value()});
        // Puts the frames in reading order, top to bottom and then left to right, because the
        // map's own order says nothing about position. The id settles equal corners, so the sort
        // has one possible result.
        std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
            if (a.second.y != b.second.y)
                return a.second.y < b.second.y;
            if (a.second.x != b.second.x)
                return a.second.x < b.second.x;
            return a.first.toString() < b.first.toString();
        });
        for (const auto& [id, rect] : frames) {
            const auto entry = index.constFind(id);
            if (entry == index.constEnd())
                continue;
            const CanvasElement element = withFrame(entry->first, rect);
            framed.insert(id);
            edit.elements.append(element);
            // The laid-out section's title comes first because a split may have renamed it, for
            // example to "Ideas (2)". The title the item asked for is used when the section has
            // none.
            created.append(Created{element, section.title ? section.title : entry->second});
        }
    }
    // An element the layout gave no frame still must not land on the
    // board's content: the insertion search finds it a place.
    for (const BoardLayoutEngine::Section& section : split.sections) {
        for (const BoardLayoutEngine::Item& item : section.items) {
            if (framed.contains(item.id))
                continue;
            const auto entry = index.constFind(item.id);
            if (entry == index.constEnd())
                continue;
            const CanvasElement element = insertionPlaced(entry->first, edit.elements);
            framed.insert(item.id);
            edit.elements.append(element);
            created.append(Created{element, section.title ? section.title : entry->second});
        }
    }
}

// Takes over the frame's size as well as its corner, so the layout may scale an element away from
// its natural size.
CanvasElement AddReferencesRun::withFrame(CanvasElement element, const CanvasRect& frame)
{
    element.position = QPointF(frame.x, frame.y);
    element.size = QSizeF(frame.width, frame.height);
    return element;
}

// Keeps the element's size and asks the insertion search for a corner, given the board as it
// stands. When several elements are placed in a row, each must be appended before the next call,
// or two could be given the same spot.
CanvasElement AddReferencesRun::insertionPlaced(CanvasElement element, const QList<CanvasElement>& board)
{
    const CanvasPoint corner = CanvasInsertionPlacement::origin(CanvasSize{element.size.width(), element.size.height()},
                                                                CanvasPoint{element.position.x(), element.position.y()}, board);
    element.position = QPointF(corner.x, corner.y);
    return element;
}

// Makes the element for a material at the point (0, 0), which the caller then replaces. Each call
// uses up a stacking number, so it should be made once for each material and its result kept, as
// the index in placeOnBoard does.
CanvasElement AddReferencesRun::element(const Material& material)
{
    CanvasElement element(QPointF(0, 0), material.natural, z_++, material.kind);
    if (material.noteStyle)
        element.noteStyle = *material.noteStyle;
    element.originalFilename = material.filename;
    element.pasteOrigin = material.origin;
    element.labels = material.labels;
    element.provenance = material.provenance;
    element.provenance->section = material.section;
    // A caption becomes an annotation on the element, signed as written by "ai" and tied to the
    // changeset when there is one, and not part of the element's content. The text is cut at 8192
    // graphemes.
    if (material.caption) {
        ElementAnnotation note;
        note.id = makeUuid();
        note.body = graphemePrefix(*material.caption, 8192);
        note.anchor.region = AnnotationRegion{0.5, 0.5, 0, 0};
        const double now = referenceSeconds(service_.clock().now());
        note.createdAt = note.updatedAt = now;
        note.author = QStringLiteral("ai");
        note.client = call_.clientName();
        if (call_.changeset)
            note.changesetID = call_.changeset->id;
        // An annotation that does not pass its own check is left out, and the element is added
        // without it.
        if (note.valid())
            element.annotations.append(note);
    }
    return element;
}

} // namespace quorvel
