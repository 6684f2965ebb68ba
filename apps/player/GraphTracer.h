#pragma once
// Writes a Chrome trace (the JSON event format read by chrome://tracing and
// Perfetto) of the graph evaluation: per frame, which channels computed (as
// duration events nested like the evaluation), which parent pulled each, and
// which answered from their frame cache (instant events).
#include "GraphObserver.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class GraphTracer : public GraphObserver {
public:
    explicit GraphTracer(const std::string& path);
    ~GraphTracer() override;
    bool IsOpen() const { return file_ != nullptr; }

    void BeginFrame(long frame);
    void EndFrame();

    void ChildFetched(Kry_Channel* parent, int index, Kry_Channel* child) override;
    void Evaluated(Kry_Channel* channel, int treeCount, bool computed) override;

private:
    struct Open {
        Kry_Channel* channel;
    };
    double Now() const;
    void Event(const std::string& json);
    void CloseAbove(Kry_Channel* parent);
    std::string Describe(Kry_Channel* channel) const;

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    bool first_ = true;
    long frame_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::vector<Open> open_;
    Kry_Channel* lastParent_ = nullptr;
    Kry_Channel* lastChild_ = nullptr;
};
