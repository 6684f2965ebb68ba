// The probe module: answers with its own exports; ProbeDependencyOnly is
// reachable through it only because the dependency defines it.
extern "C" int ProbeDependencyOnly();

extern "C" int ProbeValue() {
    return 42;
}
extern "C" int ProbeSharedName() {
    return 1;
}
extern "C" int ProbeThroughDependency() {
    return ProbeDependencyOnly();
}
