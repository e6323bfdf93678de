// Images at the print port: the image slot, the choice among host plates, the separable form and
// the image dictionary, the dictionary's data source and operator, and the masked images and
// trapping-hint proxies the paint dispatcher asks for.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_image_source.h"

class PDPSPrintPortImpl;
class ImageXObject;
class ImageInfo;
class PSImageInfo;

// matrix: user space to image space. notPageLevel: the data cannot follow the operator in the
// file (inside a procedure). writeOperator: the operator follows the dictionary.
void PSDrawImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                 bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
void PSWriteImageXObject(const CTesselContainerRef& image, ImageXObject* resource, CosObj stream,
                         const float* matrix, int32_t flags, bool notPageLevel, bool writeOperator,
                         PDPSPrintPortImpl* port);
void PSWriteGrafonImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                        bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
// The data source of host-produced (or passed-through) data, the dictionary's end and operator.
void PSWriteImageDataSource(ImageInfo& info, const ImageGeometry& geometry, int32_t flags,
                            bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
// As PSWriteImageDataSource, with data kept in an external file read by its path.
void PSWriteImageFileData(PSImageInfo& info, const ImageGeometry& geometry, int32_t flags,
                          bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);

// A mask made on the host from an image's alpha (or a soft mask's samples) at one half, written
// as a stencil mask of one bit.
void PSWriteImageAlphaMask(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                           bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
// True for an image that is not a 1-bit stencil mask but may serve as one: a soft mask, or an
// image carrying alpha.
bool PSIsSoftMaskImage(const CTesselContainerRef& image);
// The 1-bit rows of the alpha of upstream's image (an image source over a graphics-manager
// image): bit 1 where the alpha lies below one half.
SourcePtr PSAlphaMaskSource(const SourcePtr& upstream, int32_t rows);
// An image whose pixels carry alpha: its colour masked by its alpha at one half, as an ImageType 3
// dictionary, or at level 2 as a pattern of the colour painted through the mask.
void PSWriteAlphaImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                       bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
// An image masked by another image (matrices map user space to image space): an ImageType 3
// dictionary, or at level 2 a pattern of the image painted through the mask as a stencil.
void PSWriteImageThroughMask(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                             const CTesselContainerRef& mask, const float* maskMatrix,
                             int32_t maskFlags, bool notPageLevel, bool writeOperator,
                             PDPSPrintPortImpl* port);

// Masked images: an image whose alpha server is an image.
void PSWriteImageType3(const CTesselContainerRef& colorServer,
                       const CTesselContainerRef& alphaServer, bool notPageLevel,
                       bool writeOperator, PDPSPrintPortImpl* port);
void PSWriteMaskedImagePattern(const CTesselContainerRef& colorServer,
                               const CTesselContainerRef& alphaServer, bool notPageLevel,
                               bool writeOperator, PDPSPrintPortImpl* port);
void PSWriteMaskDict(PDPSPrintPortImpl* port, const CTesselContainerRef& mask, const float* matrix,
                     int32_t flags, bool notPageLevel, bool writeOperator);

// Substitutes written while trapping-hint artwork is played: one proxy line per image.
void PSWriteXPProxyImage(const CTesselContainerRef& image, const float* matrix,
                         PDPSPrintPortImpl* port, int32_t flags, bool notPageLevel,
                         bool writeOperator);
void PSWriteXPProxyDropShadowImage(const float* matrix, PDPSPrintPortImpl* port,
                                   const CTesselContainerRef& image, int32_t flags,
                                   const CTesselContainerRef& mask, bool notPageLevel,
                                   bool writeOperator);

// An image server's image, image-to-user matrix and flags; false for a server without them.
bool PSImageServerParameters(const CTesselContainerRef& server, CTesselContainerRef& image,
                             float* matrix, int32_t* flags);
// The image layer's record attached to a graphics-manager image, or null (borrowed: the
// graphics-manager image keeps it alive).
ImageXObject* PSImageLayerRecord(const CTesselContainerRef& image);
// The trapping-hint object of the current colour paint, empty when it carries none.
CTesselContainerRef PSPaintHintObject(PDPSPrintPortImpl* port);
// a × b: a applied first.
void PSConcatMatrix(const float* a, const float* b, float* out);
// False for a singular matrix (out unchanged).
bool PSInvertMatrix(const float* m, float* out);
