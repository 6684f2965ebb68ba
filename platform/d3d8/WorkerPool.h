#pragma once
// A small set of persistent threads that run the numbered tasks of one job and wait for all
// of them; the calling thread works on the job too. The software rasterizer uses it to shade
// vertices and fill bands of the screen on every core.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // `threads` counts the caller; 1 runs every job on the caller alone.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Runs task(0) ... task(count - 1) spread over the threads and returns when all are done.
    // A task that throws ends the job: no further task starts, and once those under way have
    // returned, the first exception is thrown again here, on the caller's thread.
    void Run(unsigned count, const std::function<void(unsigned)>& task);

private:
    void WorkerLoop();
    // Runs tasks of the current job until none is left; returns how many it ran.
    unsigned Drain(const std::function<void(unsigned)>& task, unsigned count);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(unsigned)>* task_ = nullptr;
    unsigned count_ = 0;
    std::atomic<unsigned> next_{0};
    std::exception_ptr failure_;
    unsigned finished_ = 0;
    unsigned active_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
};
