// Colour conversion by image ports of the graphics-manager stand-in: an image drawn with the
// identity matrix into a raster port over an image of the same size lands in that image's memory
// converted sample by sample through the colour engine.
#pragma once

namespace grafon {
// The image-port members, looked up before the raster ports' own; null for other members.
void* ImagePortProcFor(const char* interfaceName, const char* member);
}  // namespace grafon
