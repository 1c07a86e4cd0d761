#pragma once

#include "values/element_provenance.h"

#include <QTextLayout>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace quorvel {

// One line in the inspector for an element an AI tool made: who added it,
// from which web site when it was collected from the web, and on which day
// ("Collected by Claude from example.com · Mar 4", "Added by Claude ·
// Mar 4"). Clicking a line that names a web site opens that address in the
// browser; any other source (a file, a custom scheme) opens nothing. Every
// name and address is drawn as plain text.
class ProvenanceLine final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSymbolSize = 10;
    static constexpr double kTextSize = 11;
    static constexpr double kSpacing = 5;
    static constexpr int kMaxLines = 2;

    explicit ProvenanceLine(const ElementProvenance& provenance, QWidget* parent = nullptr);

    struct Text {
        QString text;        // the whole line
        int hostStart = -1;  // the underlined host, when there is one
        int hostLength = 0;
    };
    // The line for a provenance, its date read in the user's locale.
    static Text textFor(const ElementProvenance& provenance);
    // The address a click opens: the source when it is a web address with
    // a host.
    static std::optional<QUrl> webSource(const ElementProvenance& provenance);
    // The source the line reads: `fetchedFrom`, else `assetURL`.
    static std::optional<QString> source(const ElementProvenance& provenance);

    const Text& text() const { return text_; }
    bool clickable() const { return link_.has_value(); }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Lays the text out in `width`; returns its height.
    double layoutText(QTextLayout& layout, double width) const;
    double textLeft() const;

    Text text_;
    std::optional<QUrl> link_;
};

} // namespace quorvel
