#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;

namespace quorvel {

class InboxCaptureDropArea;
class Pasteboard;
class QuorvelButton;

// What the capture panel shows of the Waiting Room model.
struct InboxCaptureState {
    int pending = 0;
    std::optional<QString> message;
    std::optional<QString> error;
    bool operator==(const InboxCaptureState&) const = default;
};

// What the capture panel asks of its host; each capture answers whether it
// was taken.
struct InboxCapturePanelActions {
    std::function<bool(Pasteboard&)> capturePasteboard;
    std::function<bool(const QMimeData&)> captureDrop;
    std::function<void()> importFiles;
    std::function<void()> onOpen;
    std::function<void()> onClose;
};

// The small capture surface for the Waiting Room that opens from the tray
// icon, the global shortcut and the window menu: drops anywhere on it,
// Paste, Import, a note composer, and the outcome of captures. It keeps no
// state beyond the note being written; everything it shows comes from the
// model through setState.
class InboxCapturePanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 320;
    static constexpr qsizetype kNoteByteLimit = 65536;

    explicit InboxCapturePanel(InboxCapturePanelActions actions, QWidget* parent = nullptr);

    void setState(const InboxCaptureState& state);
    const InboxCaptureState& state() const { return state_; }

    // The formats a drop may carry to be taken (files, images, movies,
    // addresses, text).
    static bool accepts(const QMimeData& data);
    // A note may be saved when it is not only white space and fits 64 KiB
    // of UTF-8.
    static bool canSaveNote(const QString& text);

    bool isComposing() const { return composing_; }
    bool isTargeted() const { return targeted_; }
    QString noteText() const;

    // Parts, for tests and the host.
    QuorvelButton* openButton() const { return openButton_; }
    QuorvelButton* closeButton() const { return closeButton_; }
    QuorvelButton* pasteButton() const { return pasteButton_; }
    QuorvelButton* importButton() const { return importButton_; }
    QuorvelButton* composeButton() const { return composeButton_; }
    QuorvelButton* cancelButton() const { return cancelButton_; }
    QuorvelButton* saveButton() const { return saveButton_; }
    QPlainTextEdit* editor() const { return editor_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* resultLabel() const { return resultText_; }
    bool resultShown() const;

    // The composer.
    void startComposing();
    void cancelComposing();
    void saveNote();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeDropPage();
    QWidget* makeComposer();
    QWidget* makeResultLine();
    void setTargeted(bool targeted);
    void refresh();

    InboxCapturePanelActions actions_;
    InboxCaptureState state_;
    bool composing_ = false;
    bool targeted_ = false;

    QProgressBar* progress_ = nullptr;
    QuorvelButton* openButton_ = nullptr;
    QuorvelButton* closeButton_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* dropPage_ = nullptr;
    QWidget* composerPage_ = nullptr;
    InboxCaptureDropArea* dropArea_ = nullptr;
    QuorvelButton* pasteButton_ = nullptr;
    QuorvelButton* importButton_ = nullptr;
    QuorvelButton* composeButton_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QuorvelButton* cancelButton_ = nullptr;
    QuorvelButton* saveButton_ = nullptr;
    QWidget* resultLine_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* resultText_ = nullptr;
};

} // namespace quorvel
