#pragma once

#include "values/element_annotation.h"

#include <QObject>
#include <QPointF>
#include <QUuid>

#include <memory>
#include <optional>

namespace quorvel {

class CanvasDocument;
class Clock;

// The annotation editing state of one open board: placing mode and its
// restriction, the one draft open in the floating note, the error text the
// annotation views show and the keyboard placement point. It changes no
// element; drafts reach the board through the document operations.
//
// Lives as a child of its document for the document's whole life, so the
// document itself knows nothing of annotations.
class AnnotationSession final : public QObject {
    Q_OBJECT

public:
    // The annotation open in the floating note.
    struct Draft {
        QUuid elementID;
        ElementAnnotation value;
        // The stored annotation as it was when opened; none for a new one.
        std::optional<ElementAnnotation> original;
        bool editing = false;

        friend bool operator==(const Draft& a, const Draft& b) = default;
    };

    static inline const QString kBusyText = QStringLiteral("Save or cancel your current draft first.");

    // The session of `document`, made on first use.
    static AnnotationSession& of(CanvasDocument& document);

    explicit AnnotationSession(QObject* parent = nullptr);

    // New drafts take their dates from this clock (the system clock by default).
    void setClock(std::shared_ptr<Clock> clock);

    bool placing() const { return placing_; }
    const std::optional<QUuid>& restrictedOwner() const { return restrictedOwner_; }
    const std::optional<Draft>& draft() const { return draft_; }
    const std::optional<QString>& error() const { return error_; }
    QPointF keyboardPosition() const { return keyboardPosition_; }
    bool keepPlacing() const { return keepPlacing_; }
    bool repositioning() const { return repositioning_; }

    // The views write these directly; each announces a real change only.
    void setPlacing(bool placing);
    void setRestrictedOwner(std::optional<QUuid> owner);
    void setDraft(std::optional<Draft> draft);
    void setError(std::optional<QString> error);
    void setKeepPlacing(bool keep) { keepPlacing_ = keep; }
    void setRepositioning(bool repositioning) { repositioning_ = repositioning; }

    void begin(std::optional<QUuid> owner);
    void create(const AnnotationAnchor& anchor, const QUuid& elementID);
    void open(const ElementAnnotation& annotation, const QUuid& elementID);
    void close();
    void moveKeyboard(double dx, double dy);

    bool editingDraft() const { return draft_ && draft_->editing; }

Q_SIGNALS:
    // After every change of placing, restriction, draft, error or keyboard point.
    void changed();

private:
    void setKeyboardPosition(QPointF position);

    std::shared_ptr<Clock> clock_;
    bool placing_ = false;
    std::optional<QUuid> restrictedOwner_;
    std::optional<Draft> draft_;
    std::optional<QString> error_;
    QPointF keyboardPosition_ { 0.5, 0.5 };
    bool keepPlacing_ = false;
    bool repositioning_ = false;
};

} // namespace quorvel
