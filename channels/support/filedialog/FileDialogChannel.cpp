#include "FileDialogChannel.h"

#include "ChannelModule.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

ORV_CHANNEL_MODULE(FileDialogChannel, "File Dialog", kFileDialogChannelGuid, kFileDialogChannelGuid,
                   0)

namespace {

// More output than any path: the chooser is not answering with a file name.
constexpr std::size_t kMaxChooserOutput = 64 * 1024;

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The program's full path when an executable of that name is in a PATH folder.
std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// "cgr", ".cgr" and "*.cgr" all name the extension cgr.
std::string PlainExtension(const char* extension) {
    std::string text = extension ? extension : "";
    if (text.rfind("*.", 0) == 0)
        text.erase(0, 2);
    else if (text.rfind('.', 0) == 0)
        text.erase(0, 1);
    return text;
}

// zenity separates a filter's name from its patterns with '|'.
std::string FilterName(std::string label) {
    for (char& c : label)
        if (c == '|') c = ' ';
    return label;
}

void TrimLineEnd(std::string* text) {
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
}

} // namespace

FileDialogChannel::FileDialogChannel() {
    SetChannelName("File Dialog");
}

void FileDialogChannel::ShowOpenFileDialog(const char* filterLabel, const char* defaultExtension,
                                           char* path) {
    if (!path) return;
    path[0] = '\0';
    const std::string label = filterLabel && *filterLabel ? filterLabel : "Files";
    const std::string extension = PlainExtension(defaultExtension);
    const std::string pattern = extension.empty() ? "*" : "*." + extension;

    std::string chosen;
    bool ran = false;
    if (HasDisplay()) {
        if (std::string zenity = FindOnPath("zenity"); !zenity.empty()) {
            chosen = RunChooser({zenity, "--file-selection", "--title=Open",
                                 "--file-filter=" + FilterName(label) + " | " + pattern,
                                 "--file-filter=All files | *"},
                                &ran);
        } else if (std::string kdialog = FindOnPath("kdialog"); !kdialog.empty()) {
            chosen = RunChooser(
                {kdialog, "--title", "Open", "--getopenfilename", ".", pattern + "|" + label},
                &ran);
        }
    }
    if (!ran && isatty(STDIN_FILENO)) chosen = AskOnTerminal(label, pattern);

    // A longer path does not fit the caller's buffer, and a cut one could name another file.
    if (chosen.empty() || chosen.size() >= kPathCapacity || chosen.find('\0') != std::string::npos)
        return;
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
}

std::string FileDialogChannel::RunChooser(const std::vector<std::string>& arguments, bool* ran) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

    // An argument vector, never a shell: labels and paths reach the chooser as they are.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return {};
    }
    *ran = true;

    // Read to the end so the chooser never blocks on a full pipe; keep only what a path needs.
    std::string output;
    bool tooLong = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() + static_cast<std::size_t>(n) > kMaxChooserOutput) tooLong = true;
        if (!tooLong) output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A chooser that was cancelled exits with a status other than 0.
    if (tooLong || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    TrimLineEnd(&output);
    if (output.find('\n') != std::string::npos) return {};
    return output;
}

std::string FileDialogChannel::AskOnTerminal(const std::string& label, const std::string& pattern) {
    std::cerr << "Open file (" << label << ", " << pattern
              << "), empty line to cancel: " << std::flush;
    // Read byte by byte from the descriptor, not through a stream: nothing past the line is
    // taken from the terminal, and no stream state survives from an earlier question.
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        // A line longer than any path is read to its end but not kept.
        if (line.size() <= kMaxChooserOutput) line.push_back(c);
    }
    TrimLineEnd(&line);
    return line.size() > kMaxChooserOutput ? std::string() : line;
}
