#include "GraphTracer.h"

#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unwind.h>
#include <thread>
#include <utility>

namespace {

// The tracer whose stub is in use; the player has one at a time.
GraphTracer* activeTracer = nullptr;

// Past this many frames the reporting function is not looked for any further:
// it sits just above the frame check or TraceCall, a few frames below the
// observer.
constexpr int kMaxFramesSearched = 32;

} // namespace

extern "C" void* OrvaneTracerGetterReturned() {
    return activeTracer->GetterReturned();
}

#if defined(__x86_64__)
// A getter or call whose span is open returns here instead of to its caller:
// the stub keeps the return registers (rax, rdx, xmm0, xmm1 carry every value
// a getter gives back), lets the tracer note the time, and goes on to the
// real return address. At entry the stack is 16-byte aligned (the return
// popped the caller's 8 bytes), and stays so for the call.
extern "C" void orvane_tracer_return_stub();
asm(R"(
    .text
    .p2align 4
    .type orvane_tracer_return_stub, @function
orvane_tracer_return_stub:
    pushq %rax
    pushq %rdx
    subq $32, %rsp
    movdqu %xmm0, (%rsp)
    movdqu %xmm1, 16(%rsp)
    call OrvaneTracerGetterReturned@PLT
    movq %rax, %r11
    movdqu (%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    addq $32, %rsp
    popq %rdx
    popq %rax
    jmp *%r11
    .size orvane_tracer_return_stub, .-orvane_tracer_return_stub
)");
#define ORVANE_TRACER_STUB 1
#endif

namespace {

// Finds the stack frame of the function that contains `address` (where the
// frame check or TraceCall returns to): its canonical frame address and the
// address it returns to. The unwinder hands each frame's context with the
// instruction pointer of that frame but the frame address of the one below
// it (the one just unwound), so both are read from the caller's context.
struct GetterSearch {
    void* address;
    void* frame = nullptr;
    void* returnsTo = nullptr;
    int frames = 0;
    bool found = false;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument) {
    auto* search = static_cast<GetterSearch*>(argument);
    void* ip = reinterpret_cast<void*>(_Unwind_GetIP(context));
    if (search->found) {
        search->returnsTo = ip;
        search->frame = reinterpret_cast<void*>(_Unwind_GetCFA(context));
        return _URC_END_OF_STACK;
    }
    if (ip == search->address) search->found = true;
    return ++search->frames > kMaxFramesSearched ? _URC_END_OF_STACK : _URC_NO_REASON;
}

} // namespace

GraphTracer::GraphTracer(const std::string& tracePath, bool profile)
    : tracePath_(tracePath), profile_(profile) {
    if (!tracePath_.empty()) {
        // Written beside the target and renamed, so a broken run leaves no half file.
        temporary_ = tracePath_ + ".tmp";
        file_ = std::fopen(temporary_.c_str(), "w");
        if (file_) std::fputs("{\"traceEvents\":[\n", file_);
    }
    start_ = entered_ = std::chrono::steady_clock::now();
    activeTracer = this;
}

GraphTracer::~GraphTracer() {
    if (activeTracer == this && hijacks_.empty()) activeTracer = nullptr;
    if (!file_) return;
    std::fputs("\n],\"displayTimeUnit\":\"ms\"}\n", file_);
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    if (ok)
        std::rename(temporary_.c_str(), tracePath_.c_str());
    else
        std::remove(temporary_.c_str());
}

void GraphTracer::Enter() {
    if (depthInside_++ == 0) entered_ = std::chrono::steady_clock::now();
}

void GraphTracer::Leave() {
    if (--depthInside_ == 0)
        overhead_ += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                               entered_)
                         .count();
}

double GraphTracer::Now() const {
    return std::chrono::duration<double, std::micro>(entered_ - start_).count() - overhead_;
}

void GraphTracer::Event(const std::string& json) {
    if (!file_) return;
    if (!first_) std::fputs(",\n", file_);
    first_ = false;
    std::fputs(json.c_str(), file_);
}

std::string GraphTracer::Describe(Kry_Channel* channel) const {
    std::string name = channel->GetChannelName() ? channel->GetChannelName() : "(unnamed)";
    name += " [";
    name += channel->GetChannelType().name;
    name += "]";
    return name;
}

long GraphTracer::Find(Kry_Channel* channel) const {
    for (std::size_t i = open_.size(); i-- > 0;)
        if (open_[i].channel == channel && open_[i].kind != Kind::Frame) return static_cast<long>(i);
    return -1;
}

void GraphTracer::Push(Kry_Channel* channel, Kind kind, Kry_Channel* parent) {
    open_.push_back(Span{channel, kind, Now(), 0, parent, ++serial_});
}

void GraphTracer::CloseFrom(std::size_t depth) {
    const double end = Now();
    while (open_.size() > depth) {
        Span span = open_.back();
        open_.pop_back();
        const double duration = std::max(0.0, end - span.start);
        if (!open_.empty()) open_.back().childTime += duration;
        if (span.kind == Kind::Frame) {
            if (file_) {
                nlohmann::json e = {{"name", "frame " + std::to_string(frame_)},
                                    {"cat", "frame"},
                                    {"ph", "X"},
                                    {"ts", span.start},
                                    {"dur", duration},
                                    {"pid", 1},
                                    {"tid", 1}};
                pending_.push_back({span.start, open_.size(), e.dump()});
            }
            continue;
        }
        if (profile_) {
            Account& account = accounts_[span.channel];
            if (account.spans == 0) {
                account.name = Describe(span.channel);
                Kry_ChannelGroup* group = span.channel->GetChannelGroup();
                account.group = group ? group->GetGroupIndex() : -1;
                account.index = span.channel->GetChannelIDIndexNr();
            }
            ++account.spans;
            account.total += duration;
            account.self += std::max(0.0, duration - span.childTime);
        }
        if (file_) {
            Kry_ChannelGroup* group = span.channel->GetChannelGroup();
            nlohmann::json args = {{"frame", frame_},
                                   {"group", group ? group->GetGroupIndex() : -1},
                                   {"channel", span.channel->GetChannelIDIndexNr()},
                                   {"parent", span.parent ? Describe(span.parent)
                                                          : std::string("(frame)")}};
            if (span.kind == Kind::Computed) args["treeCount"] = span.treeCount;
            if (!span.endKnown) args["endEstimated"] = true;
            static const char* const kinds[] = {"frame", "start", "call", "compute"};
            nlohmann::json e = {{"name", Describe(span.channel)},
                                {"cat", kinds[static_cast<int>(span.kind)]},
                                {"ph", "X"},
                                {"ts", span.start},
                                {"dur", duration},
                                {"pid", 1},
                                {"tid", 1},
                                {"args", args}};
            pending_.push_back({span.start, open_.size(), e.dump()});
        }
    }
}

void GraphTracer::BeginFrame(long frame) {
    Enter();
    frame_ = frame;
    fetchedBy_.clear();
    Push(nullptr, Kind::Frame, nullptr);
    open_.back().endKnown = true;
    Leave();
}

void GraphTracer::EndFrame() {
    Enter();
    CloseFrom(0);
    // Spans are complete events, known only when they end: sorted by start
    // (outer spans first at equal times) they read like the evaluation.
    std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.start != b.start ? a.start < b.start : a.depth < b.depth;
    });
    for (const Pending& p : pending_)
        Event(p.json);
    pending_.clear();
    Leave();
}

void GraphTracer::StartCalling(Kry_Channel* channel) {
    if (std::this_thread::get_id() != thread_) return;
    Enter();
    Push(channel, Kind::Start, nullptr);
    open_.back().endKnown = true;
    Leave();
}

void GraphTracer::StartCalled(Kry_Channel* channel) {
    if (std::this_thread::get_id() != thread_) return;
    Enter();
    if (long depth = Find(channel); depth >= 0) CloseFrom(static_cast<std::size_t>(depth));
    Leave();
}

void GraphTracer::CloseEstimatedAbove(Kry_Channel* parent) {
    long depth = parent ? Find(parent) : -1;
    if (depth < 0) return;
    // The parent acts again, so whatever it started before has returned; a
    // span whose return is watched closes by itself.
    std::size_t from = open_.size();
    while (from > static_cast<std::size_t>(depth) + 1 && !open_[from - 1].endKnown)
        --from;
    CloseFrom(from);
}

Kry_Channel* GraphTracer::ParentOf(Kry_Channel* channel) const {
    if (auto found = fetchedBy_.find(channel); found != fetchedBy_.end()) return found->second;
    // Not fetched this frame (found another way): the channel running now called it.
    for (std::size_t i = open_.size(); i-- > 0;)
        if (open_[i].kind != Kind::Frame && open_[i].channel != channel) return open_[i].channel;
    return nullptr;
}

void GraphTracer::ChildFetched(Kry_Channel* parent, int, Kry_Channel* child) {
    if (std::this_thread::get_id() != thread_) return;
    Enter();
    if (child) fetchedBy_[child] = parent;
    CloseEstimatedAbove(parent);
    Leave();
}

void GraphTracer::Begin(Kry_Channel* channel, Kind kind, int treeCount, void* returnFinder) {
    Kry_Channel* parent = ParentOf(channel);
    CloseEstimatedAbove(parent);
    if (!open_.empty() && open_.back().channel == channel && open_.back().kind != Kind::Frame) {
        // Seen once more from inside the same evaluation (a call that runs its
        // own frame check, a start channel's call): one span.
        if (kind == Kind::Computed) {
            open_.back().kind = Kind::Computed;
            open_.back().treeCount = treeCount;
        }
        return;
    }
    Push(channel, kind, parent);
    open_.back().treeCount = treeCount;
    open_.back().endKnown = HijackGetter(returnFinder);
}

void GraphTracer::Called(Kry_Channel* channel, void* callerAddress) {
    if (std::this_thread::get_id() != thread_) return;
    Enter();
    Begin(channel, Kind::Call, -1, callerAddress);
    Leave();
}

void GraphTracer::Evaluated(Kry_Channel* channel, int treeCount, bool computed) {
    EvaluatedFrom(channel, treeCount, computed, nullptr);
}

void GraphTracer::EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed,
                                void* getterAddress) {
    if (std::this_thread::get_id() != thread_) return;
    Enter();
    if (computed) {
        Begin(channel, Kind::Computed, treeCount, getterAddress);
    } else {
        Kry_Channel* parent = ParentOf(channel);
        CloseEstimatedAbove(parent);
        if (file_) {
            Kry_ChannelGroup* group = channel->GetChannelGroup();
            nlohmann::json args = {{"frame", frame_},
                                   {"group", group ? group->GetGroupIndex() : -1},
                                   {"channel", channel->GetChannelIDIndexNr()},
                                   {"parent", parent ? Describe(parent) : std::string("(frame)")},
                                   {"treeCount", treeCount}};
            nlohmann::json e = {{"name", Describe(channel)},
                                {"cat", "cached"},
                                {"ph", "i"},
                                {"s", "t"},
                                {"ts", Now()},
                                {"pid", 1},
                                {"tid", 1},
                                {"args", args}};
            pending_.push_back({Now(), open_.size(), e.dump()});
        }
    }
    Leave();
}

bool GraphTracer::HijackGetter(void* getterAddress) {
#if defined(ORVANE_TRACER_STUB)
    if (!getterAddress || activeTracer != this) return false;
    GetterSearch search{getterAddress};
    _Unwind_Backtrace(VisitFrame, &search);
    if (!search.found || !search.frame || !search.returnsTo) return false;
    // On x86-64 the return address lies just below the function's canonical
    // frame address (the caller's stack pointer before the call).
    auto** slot = reinterpret_cast<void**>(static_cast<char*>(search.frame) - sizeof(void*));
    void* stub = reinterpret_cast<void*>(&orvane_tracer_return_stub);
    // Already on its way through the stub (two reports from one activation):
    // the span closes with the first.
    if (*slot == stub) return true;
    if (*slot != search.returnsTo) return false;
    hijacks_.push_back(Hijack{slot, *slot, open_.size() - 1, open_.back().serial});
    *slot = stub;
    return true;
#else
    (void)getterAddress;
    return false;
#endif
}

void* GraphTracer::GetterReturned() {
    Enter();
    Hijack hijack = hijacks_.back();
    hijacks_.pop_back();
    if (hijack.depth < open_.size() && open_[hijack.depth].serial == hijack.serial)
        CloseFrom(hijack.depth);
    Leave();
    return hijack.original;
}

void GraphTracer::WriteProfile(std::FILE* out, long frames, int rows) const {
    std::vector<const Account*> sorted;
    for (const auto& [channel, account] : accounts_)
        sorted.push_back(&account);
    std::sort(sorted.begin(), sorted.end(),
              [](const Account* a, const Account* b) { return a->self > b->self; });
    const double perFrame = frames > 0 ? 1.0 / static_cast<double>(frames) : 0.0;
    std::fprintf(out, "orvane-play: the channels that cost the most, per frame over %ld frames\n",
                 frames);
    std::fprintf(out, "  %10s %10s %7s %6s %6s  %s\n", "self us", "total us", "runs", "group",
                 "index", "channel");
    int shown = 0;
    for (const Account* a : sorted) {
        if (shown++ == rows) break;
        std::fprintf(out, "  %10.2f %10.2f %7.1f %6d %6d  %s\n", a->self * perFrame,
                     a->total * perFrame, static_cast<double>(a->spans) * perFrame, a->group,
                     a->index, a->name.c_str());
    }
    if (sorted.empty()) std::fprintf(out, "  (no channel was evaluated)\n");
}
