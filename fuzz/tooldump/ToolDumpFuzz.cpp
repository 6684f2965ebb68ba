// libFuzzer harness of the file tools' converters. The first byte picks the reader:
//  even: the rest is a file for orvane-dump; whatever dumps must build the same bytes back
//        and dump to the same JSON again.
//  odd:  the rest is a JSON document for orvane-build; it may be refused, but only with a
//        ToolError (or a JSON parse error), never a crash.
#include "Convert.h"

#include <cstdio>
#include <cstdlib>

using namespace orvtools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool dump = (data[0] & 1) == 0;
    const Bytes input(data + 1, data + size);
    if (dump) {
        std::vector<std::string> notes;
        json document;
        try {
            document = DumpFile(input, &notes);
        } catch (const ToolError&) {
            return 0;
        }
        if (BuildFile(document, BuildContext{}) != input) {
            std::fprintf(stderr, "build of the dump differs from the input\n");
            std::abort();
        }
        std::vector<std::string> notesAgain;
        if (DumpFile(input, &notesAgain) != document) {
            std::fprintf(stderr, "a second dump differs from the first\n");
            std::abort();
        }
        return 0;
    }
    try {
        const json document = json::parse(input.begin(), input.end());
        // Only the current folder could hold named files; a fuzzer's folder holds none that
        // matter, so file references fail like any missing file.
        BuildContext context;
        context.baseDir = "/nonexistent";
        (void)BuildFile(document, context);
    } catch (const ToolError&) {
    } catch (const json::exception&) {
    }
    return 0;
}
