#pragma once
// Draws a scenekit scene with Mesa's off-screen software OpenGL through the legacy fixed-function
// pipeline, set up so that its picture matches what a Direct3D 8 device draws: the same
// matrices, depth range mapped from [0, 1], pixel centres moved by half a pixel, clockwise
// front faces and lighting in camera space.
#include "SceneKit.h"

#include <memory>
#include <string>

namespace scenekit {

class OsmesaRenderer {
public:
    // One context of the scene's size with a 24-bit depth buffer.
    explicit OsmesaRenderer(const Scene& scene);
    ~OsmesaRenderer();
    OsmesaRenderer(const OsmesaRenderer&) = delete;
    OsmesaRenderer& operator=(const OsmesaRenderer&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // Draws one frame and waits for it to finish.
    bool Frame();
    Picture LastFrame() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    std::string error_;
};

Picture RenderWithOsmesa(const Scene& scene, std::string* error);

} // namespace scenekit
