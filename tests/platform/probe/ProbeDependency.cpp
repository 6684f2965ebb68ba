// A library the probe module depends on.
extern "C" int ProbeDependencyOnly() {
    return 7;
}
extern "C" int ProbeSharedName() {
    return 2;
}
