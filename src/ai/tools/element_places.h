#pragma once

#include "values/canvas_element.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace quorvel {

// Finds an edit's elements by id without looking through the board for each
// one: the first element of each id. The places hold while elements are only
// changed in place or appended, as the placing tools do.
class ElementPlaces {
public:
    explicit ElementPlaces(QList<CanvasElement>& elements)
        : elements_(elements)
    {
        places_.reserve(elements.size());
        for (qsizetype i = elements.size() - 1; i >= 0; --i)
            places_.insert(elements[i].id, i);
    }

    CanvasElement* operator()(const QUuid& id) const
    {
        const auto found = places_.constFind(id);
        return found == places_.constEnd() ? nullptr : &elements_[*found];
    }

private:
    QList<CanvasElement>& elements_;
    QHash<QUuid, qsizetype> places_;
};

} // namespace quorvel
