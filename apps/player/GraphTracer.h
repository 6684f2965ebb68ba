#pragma once
// Watches the graph evaluation of the player's frames and turns it into spans:
// one span per evaluation of a channel, from its start to its return, nested
// like the calls. The spans go to a Chrome trace (the JSON event format read
// by chrome://tracing and Perfetto, --trace) and into a per-channel account of
// self and total time (--profile). Answers from the frame cache are instant
// events; fetching a child is no event of its own, since a fetch computes
// nothing.
//
// Where a span starts: a group calling its start channel, a value getter's
// once-per-frame check that computes, or a CallChannel that announces its work
// (Kry_Channel::TraceCall). Where it ends: when the start channel's call
// returns; for the other two, when the function that made the report returns,
// which the tracer sees by having it return through a small stub that notes
// the time (x86-64; see docs/architecture.md). Where that cannot be done, the
// span ends at the parent's next step and is marked endEstimated. The
// tracer's own time is taken out of every span.
#include "GraphObserver.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <string>
#include <thread>
#include <vector>

class GraphTracer : public GraphObserver {
public:
    // Writes a trace to tracePath unless it is empty; keeps the account of
    // channel times when profile is set.
    GraphTracer(const std::string& tracePath, bool profile);
    ~GraphTracer() override;
    GraphTracer(const GraphTracer&) = delete;
    GraphTracer& operator=(const GraphTracer&) = delete;

    // False when a trace was asked for and its file could not be made.
    bool IsOpen() const { return tracePath_.empty() || file_ != nullptr; }

    void BeginFrame(long frame);
    void EndFrame();

    // The channels that cost the most, by self time per frame, with their
    // total time, group and index; at most `rows` of them.
    void WriteProfile(std::FILE* out, long frames, int rows = 15) const;

    void ChildFetched(Kry_Channel* parent, int index, Kry_Channel* child) override;
    void Evaluated(Kry_Channel* channel, int treeCount, bool computed) override;
    void EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed,
                       void* getterAddress) override;
    void StartCalling(Kry_Channel* channel) override;
    void StartCalled(Kry_Channel* channel) override;
    void Called(Kry_Channel* channel, void* callerAddress) override;

    // Called by the return stub: the function whose return it stands for has
    // returned. Answers the address that function really returns to.
    void* GetterReturned();

private:
    enum class Kind { Frame, Start, Call, Computed };
    struct Span {
        Kry_Channel* channel;
        Kind kind;
        double start;
        double childTime = 0;
        Kry_Channel* parent = nullptr;
        long serial = 0;
        int treeCount = 0;     // of a computation
        bool endKnown = false; // its return is watched, or it is closed by a call of ours
    };
    // A function whose return address was swapped for the stub's.
    struct Hijack {
        void** slot;
        void* original;
        std::size_t depth; // its span's place in open_
        long serial;       // and which span that was
    };
    // A finished span or an instant, written at the end of its frame.
    struct Pending {
        double start;
        std::size_t depth;
        std::string json;
    };
    struct Account {
        std::string name;
        int group = -1;
        int index = -1;
        double self = 0;
        double total = 0;
        long spans = 0;
    };
    // Time in microseconds since the start, without the tracer's own time.
    double Now() const;
    void Enter();
    void Leave();
    void Event(const std::string& json);
    void Push(Kry_Channel* channel, Kind kind, Kry_Channel* parent);
    // Closes the spans at and above depth.
    void CloseFrom(std::size_t depth);
    // The depth of the innermost open span of channel, or -1.
    long Find(Kry_Channel* channel) const;
    // Opens the span of an evaluation (or adds to the one open for the same
    // channel) and watches for the return of the function that holds
    // returnFinder.
    void Begin(Kry_Channel* channel, Kind kind, int treeCount, void* returnFinder);
    // Closes the spans above parent's innermost one whose ends are not watched.
    void CloseEstimatedAbove(Kry_Channel* parent);
    // The channel that fetched `channel` this frame, else the one running now.
    Kry_Channel* ParentOf(Kry_Channel* channel) const;
    // Swaps the return address of the function holding `address` for the
    // stub's; false when it cannot.
    bool HijackGetter(void* address);
    std::string Describe(Kry_Channel* channel) const;

    // The thread that runs the frames; reports from workers are left out.
    std::thread::id thread_ = std::this_thread::get_id();
    std::string tracePath_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool profile_;
    bool first_ = true;
    long frame_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point entered_;
    double overhead_ = 0; // microseconds spent in the tracer so far
    int depthInside_ = 0;
    std::vector<Span> open_;
    std::vector<Hijack> hijacks_;
    std::vector<Pending> pending_;
    long serial_ = 0;
    std::unordered_map<Kry_Channel*, Kry_Channel*> fetchedBy_; // this frame: the last parent to fetch each
    std::map<Kry_Channel*, Account> accounts_;
};
