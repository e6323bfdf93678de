// Hosts that list what a drawing paints (the image-listing tool) are told of each image just
// before the machine makes its paint servers and fills with them.
#pragma once

class Image;

// Called on the drawing thread with the image about to be filled (its mask or soft mask, when
// it has one, is the alpha of the same fill). Null stops the calls.
using IPImagePaintObserver = void (*)(const Image* image, void* data);
void IPMachineObserveImagePaints(IPImagePaintObserver observer, void* data);
// Tells the observer, when there is one, of the image about to be filled.
void IPTellImagePaintObserver(const Image* image);
