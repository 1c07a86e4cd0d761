/*
 * Turns an error into an already failed future, and a caught failure back into text that a board's
 * save status can show.
 */
#pragma once

// Future helpers shared by the registry's source files.

#include "document/persistence_error.h"
#include "store/inbox_error.h"
#include "platform/future_support.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace quorvel {

// The caller names T and E is deduced; the error is copied as its static type, so pass the
// concrete type, not a base reference.
template <typename T, typename E>
QFuture<T> failedFuture(const E& error)
{
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(error));
}

// The user-facing text of a failure.
inline QString describeFailure(const std::exception_ptr& failure)
{
    try {
        // Needs a non-null pointer; the first matching handler wins, so the specific types stand
        // before std::exception.
        std::rethrow_exception(failure);
    } catch (const PersistenceError& error) {
        return error.errorDescription();
    } catch (const InboxError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace quorvel
