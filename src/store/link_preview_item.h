#pragma once

#include "values/link_preview_result.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>

namespace quorvel {

class BoardStore;

// A fetched link preview stored by the metadata engine for a live element.
struct LinkPreviewItem {
    QUuid elementID;
    QUrl url;
    QString signature; // names one stored result
    LinkPreviewResult preview;

    friend bool operator==(const LinkPreviewItem&, const LinkPreviewItem&) = default;
};

// A live link whose fetch failed and has no stored result.
struct FailedLink {
    QUuid elementID;
    QUrl url;

    friend bool operator==(const FailedLink&, const FailedLink&) = default;
};

// The two reads of a board's link previews that the registry's refresh
// makes, each one read of the board database, run on the board's store.
// By default they are the store's own reads; a missing function reads
// nothing.
struct LinkPreviewReader {
    std::function<QList<LinkPreviewItem>(BoardStore&)> previews;
    std::function<QList<FailedLink>(BoardStore&)> failures;

    static LinkPreviewReader fromStore();
};

} // namespace quorvel
