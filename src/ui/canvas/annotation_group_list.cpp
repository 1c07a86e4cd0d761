/*
 * Builds the popup that lists several annotations and reports the chosen one. The constructor
 * makes one flat button per annotation inside a scroll area, with threeLines cutting the text to
 * fit, and a click emits chosen before closing the popup. Closing also deletes it, so a holder
 * needs a guarded pointer.
 */
#include "ui/canvas/annotation_group_list.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPushButton>
#include <QScrollArea>

namespace quorvel {

namespace {

// The body cut to three lines of the row's width, with an ellipsis.
QString threeLines(const QString& body, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    QString rest = body.simplified();
    while (!rest.isEmpty() && lines.size() < 3) {
        qsizetype fit = rest.size();
        // Backs up one space at a time, and by single characters once no space is left. For "alpha
        // beta" the space at 5 gives the line "alpha" and leaves "beta". Stopping at 1 keeps at
        // least one character per line, so the outer loop always ends.
        while (fit > 1 && metrics.horizontalAdvance(rest.left(fit)) > width) {
            const qsizetype space = rest.lastIndexOf(QLatin1Char(' '), fit - 1);
            fit = space > 0 ? space : fit - 1;
        }
        // The third line takes the whole remainder and lets elidedText cut it, so the ellipsis
        // appears only when text is really left over.
        if (lines.size() == 2 && fit < rest.size()) {
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(rest.left(fit));
        rest = rest.mid(fit).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

AnnotationGroupList::AnnotationGroupList(const QList<ElementAnnotation>& annotations, QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    // Three rows give 192; from five rows on the height stays at 320 and the rest is reached by
    // scrolling.
    setFixedSize(kWidth, heightFor(annotations.size()));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    for (const ElementAnnotation& annotation : annotations) {
        auto* row = new QPushButton(content);
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 7px; border-radius: 7px; }"
                                          "QPushButton:hover { background: rgba(0,0,0,0.06); }"));
        row->setText(threeLines(annotation.body, row->fontMetrics(), kWidth - 60));
        row->setAccessibleName(annotation.body);
        // The annotation is captured by value, because the list passed to the constructor may be
        // gone by the time of the click.
        connect(row, &QPushButton::clicked, this, [this, annotation] {
            Q_EMIT chosen(annotation);
            close();
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(scroll);
}

} // namespace quorvel
