#pragma once

#include <QByteArray>

namespace quorvel {

// Bounds how deeply a page's elements nest before the parser sees it, as
// browsers do: the tree builder's scope checks walk the open elements, so a
// page of a few hundred thousand nested tags would take minutes. A scan of
// the markup keeps an approximate stack of open elements; start tags that
// would open an element deeper than the limit, and their end tags, are left
// out, so such elements' content lands in their deepest kept ancestor.
// Elements that close themselves (paragraphs, list items, cells and the
// like), void elements, and raw text (scripts, styles, comments) do not
// count and are never touched.
class HtmlNestingLimit {
public:
    static constexpr int kMaxDepth = 512;

    // The UTF-8 markup with the tags beyond `maxDepth` left out; the bytes
    // unchanged (shared, not copied) when nothing is that deep.
    static QByteArray limited(const QByteArray& utf8, int maxDepth = kMaxDepth);
};

} // namespace quorvel
