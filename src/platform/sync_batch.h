#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

// Flushes many files and folders to disk at once (see syncPath), from a few
// threads of its own. One flush after another costs a disk round trip each;
// flushes in flight together share the file system's journal commits and the
// device's cache flushes, so a staged tree of hundreds of folders is made
// durable in about the time of a few.
//
// Paths start flushing as they are added, so the caller can go on with work
// that does not depend on them; finish() waits for all of them. Add a folder
// only once every entry it must hold has been made.
class SyncBatch {
public:
    static constexpr int kDefaultThreads = 8;

    explicit SyncBatch(int maximumThreads = kDefaultThreads);
    // Without finish() (an error is on its way out): paths not yet started
    // are dropped and those in flight waited for, so nothing touches the
    // tree once the batch is gone.
    ~SyncBatch();
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

    void add(const QString& path);
    // Waits for every path added and throws the first failure
    // (FileOperationError): a write that may not have reached the disk must
    // not be reported as done. The batch takes no paths afterwards.
    void finish();

private:
    void work();
    void stop(bool dropQueued);

    const int maximumThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QString> queue_;
    std::vector<std::thread> workers_;
    int idle_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;
};

} // namespace quorvel
