#pragma once

// Annotated boards and random edits of them, for the tests of the commit's
// board-wide annotation rules.

#include "values/canvas_element.h"
#include "document/element_diff.h"
#include "platform/stored_json.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace quorvel::testing {

inline ElementAnnotation annotationWith(const QUuid& id, const QString& body = QStringLiteral("remember"))
{
    ElementAnnotation annotation;
    annotation.id = id;
    annotation.body = body;
    annotation.createdAt = 786000000.5;
    annotation.updatedAt = 786000001.25;
    return annotation;
}

inline CanvasElement annotatedNote(const QList<ElementAnnotation>& annotations, double x = 0)
{
    CanvasElement element(QPointF(x, 0), QSizeF(200, 120), 0, CanvasElementKind::note(QStringLiteral("note")));
    element.annotations = annotations;
    return element;
}

inline QHash<QUuid, CanvasElement> byID(const QList<CanvasElement>& elements)
{
    QHash<QUuid, CanvasElement> table;
    for (const CanvasElement& element : elements)
        table.insert(element.id, element);
    return table;
}

// True when the board-wide check runs for `after` following `before`: the
// list is not empty and some element is new or carries other annotations.
inline bool annotationsChanged(const QList<CanvasElement>& before, const QList<CanvasElement>& after)
{
    const QHash<QUuid, CanvasElement> previous = byID(before);
    for (const CanvasElement& element : after) {
        const auto it = previous.constFind(element.id);
        if (it == previous.cend() || it->annotations != element.annotations)
            return !after.isEmpty();
    }
    return false;
}

// A board whose annotations, in one compact JSON list, take exactly
// `limit` bytes once one more annotation with a body of `lastBody` ASCII
// bytes joins them. The list's length grows by each annotation's own
// encoding (its bare encoding plus its body) and a comma before all but
// the first. Bodies are at most `longestBody` bytes and share storage.
inline QList<CanvasElement> boardJustUnder(qint64 limit, qint64 lastBody, qint64 longestBody)
{
    const qint64 bare = encodeStoredJson(annotationWith(QUuid::createUuid(), QString()).toJson()).size();
    const qint64 goal = limit - 1 - bare - lastBody;
    const QString longest(longestBody, u'x');
    qint64 length = 2;
    qint64 placed = 0;
    QList<ElementAnnotation> annotations;
    QList<CanvasElement> board;
    while (length < goal) {
        const qint64 separator = placed == 0 ? 0 : 1;
        const qint64 room = goal - length - separator - bare;
        // Take what is left when it fits one body, else leave the next
        // annotation a body of at least one byte.
        const qint64 body = room <= longestBody ? room : std::min(longestBody, room - bare - 2);
        if (body < 1)
            throw std::invalid_argument("the longest body must exceed an annotation's bare encoding");
        annotations.append(annotationWith(QUuid::createUuid(), body == longestBody ? longest : QString(body, u'x')));
        length += separator + bare + body;
        ++placed;
        if (annotations.size() == 256) {
            board.append(annotatedNote(annotations, board.size() * 250.0));
            annotations.clear();
        }
    }
    if (!annotations.isEmpty())
        board.append(annotatedNote(annotations, board.size() * 250.0));
    return board;
}

// Random edits of an annotated board. Annotation ids come from a small pool
// so that ids collide, move between elements and come back after their
// element left; bodies mix characters JSON escapes or writes in several
// UTF-8 bytes, and now and then break the per-element rule.
class AnnotationEditor {
public:
    AnnotationEditor(quint32 seed, int idPool, int longestBody)
        : random_(seed)
        , longestBody_(longestBody)
    {
        for (int i = 0; i < idPool; ++i)
            pool_.append(QUuid::createUuid());
    }

    // One to three edits of `elements`.
    QList<CanvasElement> edited(QList<CanvasElement> elements)
    {
        const int edits = pick(1, 3);
        for (int i = 0; i < edits; ++i)
            editOnce(elements);
        return elements;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    QUuid poolID() { return pool_[pick(0, static_cast<int>(pool_.size()) - 1)]; }

    QString body()
    {
        static const QStringList pieces{QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral(" "), QStringLiteral("\u00e9"),
                                        QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral("\n"),
                                        QStringLiteral("\t"), QString(QChar(0x01)), QStringLiteral("\U0001F600"), QStringLiteral("<")};
        const int roll = pick(0, 29);
        if (roll == 0)
            return QStringLiteral(" \n "); // blank
        if (roll == 1)
            return QString(8193, u'x'); // over the body limit
        QString text = QStringLiteral("b");
        const int length = pick(0, longestBody_);
        for (int i = 0; i < length; ++i)
            text += pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
        return text;
    }

    ElementAnnotation annotation() { return annotationWith(pick(0, 3) == 0 ? QUuid::createUuid() : poolID(), body()); }

    qsizetype someElement(const QList<CanvasElement>& elements)
    {
        return elements.isEmpty() ? -1 : pick(0, static_cast<int>(elements.size()) - 1);
    }

    void editOnce(QList<CanvasElement>& elements)
    {
        const qsizetype target = someElement(elements);
        const qsizetype other = someElement(elements);
        switch (target < 0 ? 0 : pick(0, 8)) {
        case 0: { // a new element with up to three annotations
            QList<ElementAnnotation> annotations;
            for (int count = pick(0, 3); count > 0; --count)
                annotations.append(annotation());
            elements.insert(pick(0, static_cast<int>(elements.size())), annotatedNote(annotations, pick(0, 2000)));
            break;
        }
        case 1:
            elements.removeAt(target);
            break;
        case 2:
            elements[target].annotations.append(annotation());
            break;
        case 3:
            if (!elements[target].annotations.isEmpty())
                elements[target].annotations.removeAt(pick(0, static_cast<int>(elements[target].annotations.size()) - 1));
            break;
        case 4: // an annotation moves to another element
            if (!elements[target].annotations.isEmpty()) {
                const ElementAnnotation moved = elements[target].annotations.takeLast();
                elements[other].annotations.append(moved);
            }
            break;
        case 5:
            if (!elements[target].annotations.isEmpty())
                elements[target].annotations.first().body = body();
            break;
        case 6: // the same id twice inside one element
            if (!elements[target].annotations.isEmpty()) {
                ElementAnnotation copy = elements[target].annotations.first();
                copy.body = body();
                elements[target].annotations.append(copy);
            }
            break;
        case 7: // a move: annotations untouched
            elements[target].position += QPointF(pick(1, 50), 0);
            break;
        default: // an element leaves and one with its annotations comes
            if (!elements[target].annotations.isEmpty()) {
                const QList<ElementAnnotation> carried = elements[target].annotations;
                elements.removeAt(target);
                elements.append(annotatedNote(carried, pick(0, 2000)));
            }
            break;
        }
    }

    std::mt19937 random_;
    int longestBody_;
    QList<QUuid> pool_;
};

} // namespace quorvel::testing
