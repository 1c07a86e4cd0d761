#pragma once

#include "metadata/metadata_item.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace quorvel {

// A sheet that reads every text segment of one record, narrowed by a find
// field, with a reveal button for segments that have a region and a copy of
// the whole text. Holds a copy of the record taken when it opened.
class MetadataTextReader final : public QDialog {
    Q_OBJECT

public:
    MetadataTextReader(const MetadataRecord& record, std::function<void(const MetadataText&)> onReveal, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    QString query() const;
    // The segments listed for the current query, in stored order.
    QList<MetadataText> matchingSegments() const;
    // Copies every segment (whatever the query) joined by a blank line.
    void copyText();
    void reveal(const MetadataText& segment);
    QLineEdit* findField() const { return find_; }

private:
    void rebuildList();

    MetadataRecord record_;
    std::function<void(const MetadataText&)> onReveal_;
    QLineEdit* find_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

// The segments' text joined with two line feeds.
QString metadataJoinedText(const MetadataOutput& output);

} // namespace quorvel
