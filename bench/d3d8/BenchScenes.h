#pragma once
// The scenes the device benchmarks draw, at the size of a window or a screen: a lit, textured
// mesh of 50,000 triangles, a stack of blended screen-filling quads, the frame of the scene
// example, a textured 1920 x 1080 fill, a thousand small draws with state changes between them,
// and alpha-tested foliage quads.
#include "SceneKit.h"

namespace benchscenes {

scenekit::Scene MeshScene();
scenekit::Scene OverdrawScene();
scenekit::Scene ExampleScene();
scenekit::Scene FillScene();
scenekit::Scene ManyDrawsScene();
scenekit::Scene FoliageScene();

// Gives every renderer the same number of threads: ORVANE_BENCH_THREADS (default 2) for the
// software device, and for llvmpipe through LP_NUM_THREADS, which it reads when its first
// context is made, so this runs before any renderer starts.
void UseBenchThreads();

} // namespace benchscenes
