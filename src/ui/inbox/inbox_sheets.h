#pragma once

#include "ui/inbox/inbox_destination_picker.h"
#include "ui/inbox/inbox_detail.h"

#include <QObject>
#include <QPointer>

namespace quorvel {

class InboxView;

// Presents the Waiting Room screen's two sheets over its window: the
// detail sheet of the item the screen previews, and the destination sheet
// when the screen asks where to file. The picker's choice goes back to the
// screen, which files the items; closing either sheet tells the screen.
class InboxSheets final : public QObject {
    Q_OBJECT

public:
    explicit InboxSheets(InboxView& view, InboxDetail::Options detailOptions = {});

    InboxDetail* detail() const { return detail_; }
    InboxDestinationPicker* picker() const { return picker_; }

private:
    void showDetail(const QUuid& id);
    void showPicker(bool copy);

    InboxView& view_;
    InboxDetail::Options detailOptions_;
    QPointer<InboxDetail> detail_;
    QPointer<InboxDestinationPicker> picker_;
};

} // namespace quorvel
