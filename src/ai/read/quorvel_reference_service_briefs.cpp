/*
 * Turns chosen references into a creation brief and gives the same brief back later. A brief is
 * built from the references as they stand, checked against the earlier inspections the caller
 * names, and kept under the connection and its request key together with the revisions it was
 * built from. Both ways back to it, repeating the request or reading its resource URI, pass those
 * revisions through validate before the stored response is returned. The context lock is held only
 * to copy a brief or an inspection out or to store one, never while records are read or validated.
 */
#include "ai/read/quorvel_reference_service.h"

#include "ai/bridge/quorvel_mcp_failure.h"
#include "ai/bridge/quorvel_mcp_tools.h"
#include "ai/read/design_tokens.h"
#include "platform/dates.h"
#include "platform/sha256.h"
#include "platform/uuid_text.h"
#include "search/types/reference_urls.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quorvel {

namespace {

// Both argument checks in prepare throw this one failure, so the client reads the same text
// whether the ids, the brief or the key is at fault.
QuorvelMCPFailure briefArgumentFailure()
{
    return QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("Provide 1–12 reference_ids, a nonempty user_brief and request_key."));
}

// An absent key gives an empty list, and elements that are not strings are skipped without an
// error: ["a", 5] yields just "a". Callers must therefore check the result for emptiness
// themselves.
QStringList briefStrings(const JsonObject& values, const QString& key)
{
    QStringList strings;
    const auto found = values.find(key);
    if (found == values.end())
        return strings;
    for (const JsonValue& element : found->second.toArray()) {
        if (element.isString())
            strings.append(element.toString());
    }
    return strings;
}

// Crosses from Qt's JSON types to the bridge's by way of compact text. QJsonDocument holds only an
// object or an array, so a value that is neither goes through toArray and comes out as an empty
// array.
JsonValue briefJson(const QJsonValue& value)
{
    if (value.isObject())
        return JsonValue::parse(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return JsonValue::parse(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
}

} // namespace

QuorvelMCPResponse QuorvelReferenceService::prepare(const QuorvelMCPArguments& arguments, const QString& owner)
{
    // Taken before any work, so that requireGeneration near the end can tell whether the grant was
    // revoked while records and evidence were being read.
    const QUuid started = generation();
    const JsonObject& values = arguments.values();
    // Sorted and without repeats, so the brief's order doesn't depend on the caller's, and the
    // limit of 12 counts distinct references: 13 entries with one repeat pass.
    QStringList ids = briefStrings(values, QStringLiteral("reference_ids"));
    ids.removeDuplicates();
    std::sort(ids.begin(), ids.end());
    if (ids.isEmpty() || ids.size() > 12)
        throw briefArgumentFailure();
    const std::optional<QString> requestKey = arguments.string(QStringLiteral("request_key"));
    const std::optional<QString> userBrief = arguments.string(QStringLiteral("user_brief"));
    if (!requestKey || requestKey->isEmpty() || !userBrief || userBrief->isEmpty())
        throw briefArgumentFailure();

    // The arguments as received, keys sorted (the map keeps them so).
    const QString fingerprint = sha256Hex(JsonValue(values).serialize());
    // The owner is part of the key, so two connections can use the same request_key without
    // meeting. The fingerprint covers the arguments before the ids were sorted, so the same ids in
    // another order count as different inputs.
    const QString key = owner + u':' + *requestKey;
    std::optional<Brief> earlier;
    {
        const std::lock_guard lock(contextsMutex_);
        // A brief from an earlier generation is passed over and the work is done anew; the insert
        // at the end then replaces it under the same key.
        if (const auto stored = briefs_.constFind(key); stored != briefs_.cend() && stored->generation == generation())
            earlier = *stored;
    }
    // Repeating a request is idempotent: the same key and inputs return the stored response, with
    // its first brief_id and expiry, and nothing new is stored.
    if (earlier) {
        if (earlier->fingerprint != fingerprint)
            throw QuorvelMCPFailure(QStringLiteral("REQUEST_KEY_CONFLICT"),
                                    QStringLiteral("This request_key already has different inputs. Use a new key for a revised brief."));
        validate(earlier->references);
        return earlier->response;
    }

    QHash<QString, FontSpecimenSettings> specimens;
    QHash<QString, QString> merged;
    const QStringList handles = briefStrings(values, QStringLiteral("inspection_ids"));
    for (const QString& handle : handles) {
        // Copied out under the lock, so the checks and merging below work on data that a revoke on
        // another thread can't remove.
        std::optional<Inspection> inspection;
        {
            const std::lock_guard lock(contextsMutex_);
            if (const auto stored = inspections_.constFind(handle); stored != inspections_.cend())
                inspection = *stored;
        }
        const std::optional<Inspection>& found = inspection;
        // An unknown, foreign, revoked or expired handle gets the same answer. An inspection
        // already counts as expired at the exact moment of its expiry.
        if (!found || found->owner != owner || found->generation != generation() || !(found->expires > now()))
            throw QuorvelMCPFailure(QStringLiteral("STALE_INSPECTION"),
                                    QStringLiteral("Inspection expired or belongs to another connection. Inspect references again."));
        for (auto it = found->specimens.cbegin(); it != found->specimens.cend(); ++it) {
            if (specimens.contains(it.key()) && !(specimens.value(it.key()) == it.value()))
                throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"),
                                        QStringLiteral("Inspection handles use different specimens. Choose one inspection per font."));
            specimens.insert(it.key(), it.value());
        }
        // Several handles may cover the same reference as long as they name the same revision; a
        // disagreement means the source changed between the inspections.
        for (auto it = found->revisions.cbegin(); it != found->revisions.cend(); ++it) {
            if (merged.contains(it.key()) && merged.value(it.key()) != it.value())
                throw QuorvelMCPFailure(QStringLiteral("REFERENCES_CHANGED"),
                                        QStringLiteral("Inspection handles disagree on a revision. Reinspect the sources."));
            merged.insert(it.key(), it.value());
        }
    }
    // Without handles the brief is simply built from the current records. With them, every chosen
    // id must be covered, and only the chosen ones are validated, so a change to a reference that
    // was inspected but not chosen does no harm.
    if (!handles.isEmpty()) {
        QHash<QString, QString> chosen;
        for (const QString& id : ids) {
            if (!merged.contains(id))
                throw QuorvelMCPFailure(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("inspection_ids must cover every chosen reference."));
            chosen.insert(id, merged.value(id));
        }
        validate(chosen);
    }
    const auto budgetValue = values.find(QStringLiteral("text_budget_bytes"));
    // One budget for the evidence of all references together, used up in sorted id order; a
    // missing or non-integer value means 32768.
    qint64 budget = budgetValue != values.end() && budgetValue->second.isInteger() ? budgetValue->second.toInteger() : 32768;

    QHash<QString, QString> revisions;
    JsonArray items;
    JsonArray evidenceUnits;
    QStringList omitted;
    QList<ReferenceRecord> records;
    for (const QString& id : ids) {
        const ReferenceRecord current = record(id);
        records.append(current);
        revisions.insert(id, revision(current));
        JsonObject item = summary(current, revisions.value(id));
        QJsonArray colours;
        for (const MetadataColor& colour : current.colors)
            colours.append(colour.toJson());
        item[QStringLiteral("palette")] = briefJson(colours);
        if (current.font) {
            // A copy, so the specimen settings of the inspection can replace the record's own.
            // They must be set before the three values below are worked out, as the CSS and the
            // signature are to match the inspected specimen.
            FontElementData font = *current.font;
            if (specimens.contains(id))
                font.settings = specimens.value(id);
            item[QStringLiteral("font")] = briefJson(font.publicData().toJson());
            item[QStringLiteral("typography_css")] = font.css();
            item[QStringLiteral("specimen_signature")] = font.specimenSignature();
        }
        if (current.typography) {
            QJsonArray observations;
            // Taken by value because its URLs are rewritten to their public form before they leave
            // the service; the record keeps the originals.
            for (TypographyObservation observation : *current.typography) {
                observation.stylesheet = publicReferenceURL(observation.stylesheet);
                for (QString& source : observation.sources)
                    source = publicReferenceURL(source);
                observations.append(observation.toJson());
            }
            item[QStringLiteral("typography")] = briefJson(observations);
        }
        items.push_back(item);
        const Evidence gathered = evidence(current);
        if (gathered.truncated)
            omitted.append(id);
        for (const JsonValue& unit : gathered.units) {
            const qint64 length = unit.serialize(JsonValue::WriteOptions{true}).size();
            // The first unit that doesn't fit ends this reference but not the later ones. With 100
            // left and units of 60 and 50, the first is kept, the second marks the id as omitted,
            // and the next reference can still use the remaining 40.
            if (length > budget) {
                omitted.append(id);
                break;
            }
            evidenceUnits.push_back(unit);
            budget -= length;
        }
    }
    // Must come before the brief is stored: a grant revoked meanwhile has dropped its contexts,
    // and this one would otherwise be stored under the new generation.
    requireGeneration(started);
    capacity(owner);
    // An id can be listed twice, once for truncated evidence and once for the budget.
    omitted.removeDuplicates();
    std::sort(omitted.begin(), omitted.end());
    JsonArray omittedArray;
    for (const QString& id : omitted)
        omittedArray.push_back(id);
    const QString briefID = uuidText(QUuid::createUuid());
    const QDateTime expires = now().addSecs(kInspectionSeconds);
    const auto adaptation = arguments.string(QStringLiteral("adaptation_notes"));
    const JsonObject payload{
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("brief_id"), briefID},
        {QStringLiteral("resource_uri"), QStringLiteral("quorvel://briefs/") + briefID},
        {QStringLiteral("expires_at"), isoDateText(expires)},
        {QStringLiteral("user_requirements"), *userBrief},
        {QStringLiteral("agent_proposed_adaptations"), adaptation.value_or(QString())},
        {QStringLiteral("verified_against_inspection"), !merged.isEmpty()},
        {QStringLiteral("references"), items},
        {QStringLiteral("design_tokens"), DesignTokens::summary(records)},
        {QStringLiteral("evidence"), evidenceUnits},
        {QStringLiteral("omitted_reference_text"), omittedArray},
        {QStringLiteral("validation_checklist"), JsonArray{QStringLiteral("Attribute each major design choice to a reference ID."),
                                                           QStringLiteral("Respect user constraints over inferred style."),
                                                           QStringLiteral("Compare the created artifact with inspected visuals."),
                                                           QStringLiteral("Do not claim exact fonts or video motion from still images.")}},
        {QStringLiteral("instructions"), QuorvelMCPTools::instructions()},
    };
    const QuorvelMCPResponse response{payload, {}, false};
    // The revisions stored here are what later calls validate against, so they must be those of
    // the very records the response was built from.
    const std::lock_guard lock(contextsMutex_);
    briefs_.insert(key, Brief{owner, generation(), expires, fingerprint, revisions, response});
    return response;
}

QFuture<QuorvelMCPResponse> QuorvelReferenceService::readBrief(const QString& uri, const QString& owner)
{
    return inSlotLater([uri, owner](QuorvelReferenceService& self) { return self.readBriefNow(uri, owner); });
}

// Briefs are keyed by owner and request key, not by URI, so this walks them all and compares the
// URI inside each stored payload.
QuorvelMCPResponse QuorvelReferenceService::readBriefNow(const QString& uri, const QString& owner)
{
    // The search below looks at owner and generation but not at the expiry, so pruning comes
    // first.
    prune();
    const QUuid current = generation();
    std::optional<Brief> match;
    {
        const std::lock_guard lock(contextsMutex_);
        for (auto it = briefs_.cbegin(); it != briefs_.cend(); ++it) {
            const Brief& brief = it.value();
            if (brief.owner != owner || brief.generation != current)
                continue;
            // One branch is a temporary, so the whole expression is one, and binding it to a const
            // reference keeps it alive for the comparison.
            const JsonValue& stored = brief.response.payload.count(QStringLiteral("resource_uri"))
                ? brief.response.payload.at(QStringLiteral("resource_uri")) : JsonValue();
            if (stored.isString() && stored.toString() == uri) {
                match = brief;
                break;
            }
        }
    }
    if (match) {
        const Brief& found = *match;
        // Failures become a response here instead of leaving the call. The specific handler stands
        // first so that its own code and message reach the client.
        try {
            validate(found.references);
        } catch (const QuorvelMCPFailure& failure) {
            return QuorvelMCPResponse::failure(failure.code, failure.message);
        } catch (const std::exception&) {
            return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                                               QStringLiteral("Brief evidence is unavailable; inspect and prepare again."));
        }
        return found.response;
    }
    return QuorvelMCPResponse::failure(QStringLiteral("REFERENCE_UNAVAILABLE"),
                                       QStringLiteral("Brief expired, revoked or belongs to another connection. Prepare a new brief."));
}

} // namespace quorvel
