#pragma once

#include "values/element_annotation.h"

#include <QFrame>
#include <QUuid>

#include <functional>

namespace quorvel {

// The list of a counted pin's annotations: a popup 260 points wide, one row
// per annotation (its body, at most three lines); choosing a row opens it.
class AnnotationGroupList final : public QFrame {
    Q_OBJECT

public:
    AnnotationGroupList(const QList<ElementAnnotation>& annotations, QWidget* parent);

    static constexpr int kWidth = 260;
    static int heightFor(qsizetype count) { return int(std::min<qsizetype>(64 * count, 320)); }

Q_SIGNALS:
    void chosen(const quorvel::ElementAnnotation& annotation);
};

} // namespace quorvel
