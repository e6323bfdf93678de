// The colour analysis of JPEG 2000 code streams, for the image model and its tests.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/exports/sorvex.h"
#include "images/model/image_converters.h"
#include "imaging/resources/ie_colorspace.h"
#include "support/streams/as_stm_record.h"

// False when the code stream carries no usable colour specification; the profile (a new engine
// reference) and the palette table (new[]; entries × channels bytes) are the caller's.
bool JPXAnalyzeColor(ASStm stm, HuekoProfileRef working, bool* keepWorking,
                     HuekoProfileRef* profile, ImageDataConverterPtr& converter, int32_t* entries,
                     uint8_t** table);
// The same on a header record.
bool JPXAnalyzeColorOf(const SorvexJPXDecoderState* info, HuekoProfileRef working,
                       bool* keepWorking, HuekoProfileRef* profile,
                       ImageDataConverterPtr& converter, int32_t* entries, uint8_t** table);
class ImageXObject;
// ImageJPXColorSpace on a header record.
void ImageJPXColorSpaceOf(ImageXObject* image, const SorvexJPXDecoderState* info);
// An anonymous ICC-based space over the engine profile (whose reference it takes); raises
// 0x40000002 when no graphics-manager space results.
Resource<ColorSpace> MakeICCBasedColorSpace(HuekoProfileRef profile,
                                            const Resource<ColorSpace>& alternate);
// Takes the profile's reference; empty when no space could be made.
CTesselContainerRef GrafonColorSpaceFromHuekoProfile(HuekoProfileRef profile);
// Borrowed: the engine profile behind a graphics-manager colour space, 0 when none.
HuekoProfileRef JPXEngineProfileOfSpace(const CTesselContainerRef& space);
