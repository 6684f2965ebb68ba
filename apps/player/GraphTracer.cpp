#include "GraphTracer.h"

#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <cstdio>
#include <nlohmann/json.hpp>

GraphTracer::GraphTracer(const std::string& path) : path_(path), temporary_(path + ".tmp") {
    file_ = std::fopen(temporary_.c_str(), "w");
    if (file_) std::fputs("{\"traceEvents\":[\n", file_);
    start_ = std::chrono::steady_clock::now();
}

GraphTracer::~GraphTracer() {
    if (!file_) return;
    std::fputs("\n],\"displayTimeUnit\":\"ms\"}\n", file_);
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    // Written beside the target and renamed, so a broken run leaves no half file.
    if (ok)
        std::rename(temporary_.c_str(), path_.c_str());
    else
        std::remove(temporary_.c_str());
}

double GraphTracer::Now() const {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_)
        .count();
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

void GraphTracer::BeginFrame(long frame) {
    frame_ = frame;
    nlohmann::json e = {{"name", "frame " + std::to_string(frame)},
                        {"ph", "B"},
                        {"ts", Now()},
                        {"pid", 1},
                        {"tid", 1},
                        {"cat", "frame"}};
    Event(e.dump());
}

void GraphTracer::EndFrame() {
    CloseAbove(nullptr);
    nlohmann::json e = {{"ph", "E"}, {"ts", Now()}, {"pid", 1}, {"tid", 1}, {"cat", "frame"}};
    Event(e.dump());
}

// The evaluation is depth first: when a channel fetches its next child, every
// computation opened after its own has finished.
void GraphTracer::CloseAbove(Kry_Channel* parent) {
    while (!open_.empty() && open_.back().channel != parent) {
        nlohmann::json e = {{"ph", "E"}, {"ts", Now()}, {"pid", 1}, {"tid", 1}};
        Event(e.dump());
        open_.pop_back();
    }
}

void GraphTracer::ChildFetched(Kry_Channel* parent, int, Kry_Channel* child) {
    bool parentOpen = false;
    for (const Open& o : open_)
        parentOpen = parentOpen || o.channel == parent;
    if (parentOpen) CloseAbove(parent);
    lastParent_ = parent;
    lastChild_ = child;
}

void GraphTracer::Evaluated(Kry_Channel* channel, int treeCount, bool computed) {
    Kry_Channel* parent = channel == lastChild_ ? lastParent_ : nullptr;
    Kry_ChannelGroup* group = channel->GetChannelGroup();
    nlohmann::json args = {{"frame", frame_},
                           {"channel", channel->GetChannelIDIndexNr()},
                           {"group", group ? group->GetGroupIndex() : -1},
                           {"treeCount", treeCount},
                           {"parent", parent ? Describe(parent) : std::string("(frame)")},
                           {"computed", computed}};
    nlohmann::json e = {{"name", Describe(channel)},
                        {"ts", Now()},
                        {"pid", 1},
                        {"tid", 1},
                        {"args", args},
                        {"cat", computed ? "compute" : "cached"}};
    if (computed) {
        e["ph"] = "B";
        open_.push_back({channel});
    } else {
        e["ph"] = "i";
        e["s"] = "t";
    }
    Event(e.dump());
}
