// Slots of the graphics manager's interface tables that the binder's catalogue does not already
// name (colour space, colour profile, image, function and paint live there).
#pragma once

#include <cstdint>

namespace GrafonNewColorProfileSlot {
// Names the positions of methods in the graphics manager's interface tables. An enumerator is an
// index that TesselSlot uses to pick an entry, counted from 0, so NewRGBProfile is 0 and kCount
// here is 8. The order must match the member lists that grafon_tables.cpp binds from; inserting or
// removing a name in the middle shifts the ones after it onto other methods. Interfaces that only
// create objects are kept apart from those that work on them, though some port interfaces hold
// both.
enum : uint32_t {
  NewRGBProfile,
  NewGrayProfile,
  NewCMYKProfile,
  NewLabProfile,
  NewICCProfileFromData,
  NewICCProfileV2,
  NewProfileSequence,
  NewProfileSequenceTransform,
  kCount
};
}  // namespace GrafonNewColorProfileSlot

namespace GrafonNewColorSpaceSlot {
// NewDeviceNColorSpace is one slot although grafon_creators.h declares two overloads of that name.
enum : uint32_t {
  NewBaseColorSpace,
  NewUcrBgColorSpace,
  NewCalColorSpace,
  NewSeparationColorSpace,
  NewSeparation2ColorSpace,
  NewSeparation3ColorSpace,
  NewDeviceNColorSpace,
  NewNChannelColorSpace,
  NewIndexedColorSpace,
  kCount
};
}  // namespace GrafonNewColorSpaceSlot

namespace GrafonNewColorSpaceListSlot {
enum : uint32_t { NewColorSpaceList, kCount };
}  // namespace GrafonNewColorSpaceListSlot

namespace GrafonColorSpaceListSlot {
// Works on an existing list; the list itself comes from NewColorSpaceList in the namespace above.
enum : uint32_t { AddColorSpace, GetNumColorSpaces, GetNthColorSpace, kCount };
}  // namespace GrafonColorSpaceListSlot

namespace GrafonNewDataSourceSlot {
// Only the first two slots have creators in grafon_creators.h; the others still hold their places
// in the table.
enum : uint32_t {
  NewSampleFunctionDataSource,
  NewStreamMeshDataSource,
  NewFloatStreamMeshDataSource,
  NewFloatArrayMeshDataSource,
  NewBitArrayMeshDataSource,
  kCount
};
}  // namespace GrafonNewDataSourceSlot

namespace GrafonDataSourceSlot {
// The parameter getters follow the creators' order two places later: NewStreamMeshDataSource is 1
// in its table and GetStreamMeshDataSourceParameters is 3 here.
enum : uint32_t {
  DataSourceEqual,
  GetDataSourceType,
  GetSampleFunctionDataSourceParameters,
  GetStreamMeshDataSourceParameters,
  GetFloatStreamMeshDataSourceParameters,
  GetFloatArrayMeshDataSourceParameters,
  GetBitArrayMeshDataSourceParameters,
  kCount
};
}  // namespace GrafonDataSourceSlot

namespace GrafonDisplayListPortSlot {
// Creation and use share this one interface, so NewPort sits beside the methods for an existing
// port.
enum : uint32_t { NewPort, IsDisplayListPort, PlayDisplayList, AddComment, GetOptions, kCount };
}  // namespace GrafonDisplayListPortSlot

namespace GrafonFlatteningPortSlot {
// DefineSpotColorPlate is 4 here but 31 in the raster-port table, so a slot must only be used with
// the table of its own interface.
enum : uint32_t {
  NewFlatPort,
  GetCompositeColorSpace,
  IsFlatteningPort,
  ShowPageB,
  DefineSpotColorPlate,
  GetSettings,
  kCount
};
}  // namespace GrafonFlatteningPortSlot

namespace GrafonFlatteningPortManagerSlot {
// GetSettings is 6 here and 5 in the flattening-port table, though the names are the same.
enum : uint32_t {
  NewManager,
  IsComplexityRun,
  NextTile,
  GetCurrentTile,
  GetNumberOfTiles,
  GetFlatteningPortForCurrentTile,
  GetSettings,
  kCount
};
}  // namespace GrafonFlatteningPortManagerSlot

namespace GrafonFlatSettingsSlot {
// Each getter lies eight places after its setter: SetFlatteningLevel is 2 and GetFlatteningLevel
// is 10. The events-handler setter alone has a 20 at the end of its name, yet it keeps the same
// distance, 6 to 14.
enum : uint32_t {
  NewSettings,
  SetUseComplexRegions,
  SetFlatteningLevel,
  SetTextOptions,
  SetPlanarMapOptions,
  SetMaxImageSize,
  SetFlattenerEventsHandler20,
  SetAdaptiveThreshold,
  SetMinimumStrokePath,
  GetUseComplexRegions,
  GetFlatteningLevel,
  GetTextOptions,
  GetPlanarMapOptions,
  GetMaxImageSize,
  GetFlattenerEventsHandler,
  GetAdaptiveThreshold,
  GetMinimumStrokePath,
  kCount
};
}  // namespace GrafonFlatSettingsSlot

namespace GrafonNewFunctionSlot {
// Only NewInterpFunction is reached through a holder method, InitNewGrafonFunction.
enum : uint32_t { NewSampledFunction, NewInterpFunction, NewStitchFunction, NewPCFunction, kCount };
}  // namespace GrafonNewFunctionSlot

namespace GrafonNewFunctionListSlot {
enum : uint32_t { NewFunctionList, kCount };
}  // namespace GrafonNewFunctionListSlot

namespace GrafonFunctionListSlot {
enum : uint32_t { AddFunction, GetNumFunctions, GetNthFunction, kCount };
}  // namespace GrafonFunctionListSlot

namespace GrafonNewHalftoneSlot {
// Slots are positions, not halftone type numbers: type 10 is slot 3 and type 16 is slot 4.
enum : uint32_t {
  NewHalftoneType1,
  NewHalftoneType5,
  NewHalftoneType6,
  NewHalftoneType10,
  NewHalftoneType16,
  kCount
};
}  // namespace GrafonNewHalftoneSlot

namespace GrafonHalftoneSlot {
// GetType takes slot 0, so the parameter getters lie one place after the matching creators; type
// 10 is slot 4 here.
enum : uint32_t {
  GetType,
  GetParametersType1,
  GetParametersType5,
  GetParametersType6,
  GetParametersType10,
  GetParametersType16,
  kCount
};
}  // namespace GrafonHalftoneSlot

namespace GrafonNewHalftoneListSlot {
// kCount also sizes the private copy that GrafonCreatorTable keeps of this table.
enum : uint32_t { NewHalftoneList, kCount };
}  // namespace GrafonNewHalftoneListSlot

namespace GrafonHalftoneListSlot {
// Has a fourth method, GetNthColorant, that the colour-space, function and image lists do not.
enum : uint32_t { AddHalftone, GetNumHalftones, GetNthHalftone, GetNthColorant, kCount };
}  // namespace GrafonHalftoneListSlot

namespace GrafonNewGStatePortSlot {
enum : uint32_t { NewPort, kCount };
}  // namespace GrafonNewGStatePortSlot

namespace GrafonNewImageSlot {
enum : uint32_t { NewAlloc, NewImage, NewImageProducer, kCount };
}  // namespace GrafonNewImageSlot

namespace GrafonNewImageListSlot {
enum : uint32_t { NewImageList, kCount };
}  // namespace GrafonNewImageListSlot

namespace GrafonImageListSlot {
enum : uint32_t { AddImage, GetNumImages, GetNthImage, kCount };
}  // namespace GrafonImageListSlot

namespace GrafonNewVirtualImageSlot {
// Objects of these kinds get their method tables one by one from the BindGrafonVirtualImage
// functions, not from a shared interface table.
enum : uint32_t { NewVirtualImageProducer, NewVirtualImageIterator, NewVirtualImageTile, kCount };
}  // namespace GrafonNewVirtualImageSlot

namespace GrafonMultiPlexPortSlot {
// NullPort comes first, so NewPort is 1 here, not 0 as in the GState-port and display-list tables.
enum : uint32_t { NullPort, NewPort, AppendPort, RemovePort, kCount };
}  // namespace GrafonMultiPlexPortSlot

namespace GrafonNewPaintSlot {
// Slots without a creator in grafon_creators.h still count: NewGradientServer at 9 keeps
// NewCompositeServer at 10.
enum : uint32_t {
  NewConstantServer,
  NewAxialShadingServer,
  NewRadialShadingServer,
  NewFunctionShadingServer,
  NewMeshShadingServer,
  NewLatticeShadingServer,
  NewPatternServer,
  NewSoftMaskServer,
  NewImageServer,
  NewGradientServer,
  NewCompositeServer,
  NewCompositeServer2,
  NewEPSServer,
  NewEPSServer2,
  kCount
};
}  // namespace GrafonNewPaintSlot

namespace GrafonNewDictionarySlot {
enum : uint32_t { NewDictionary, kCount };
}  // namespace GrafonNewDictionarySlot

namespace GrafonSharedBezierPathSlot {
enum : uint32_t { NewPath, Realloc, ReallocGlyphs, Reset, GetState, kCount };
}  // namespace GrafonSharedBezierPathSlot

namespace GrafonNewRasterPortSlot {
enum : uint32_t { NewImagePort, NewWindowPort, NewBitmapPort, NewCompositePort, kCount };
}  // namespace GrafonNewRasterPortSlot

namespace GrafonRasterPortSlot {
// With 34 methods this is the longest table here, one short of the kLargestInterface limit of 35.
// InitRasterPort calls IsRasterPort before it accepts a port.
enum : uint32_t {
  IsRasterPort,
  Erase,
  SourceCopy,
  SourceCopyPath,
  InitClip,
  SetDstProfile,
  GetImage,
  GetImageData,
  InFill,
  InEOFill,
  InStroke,
  InShow,
  MapPoint,
  InverseMapPoint,
  CurrentClipShapeBounds,
  FillDevicePath,
  ClipDevicePath,
  SourceCopyDevicePath,
  CurrentClipDevicePath,
  SetCursorProc,
  SetHalftoneOrigin,
  SetWinDCProc,
  AttachCallbackData,
  GetCallbackData,
  SetPatternCache,
  ClipClass,
  ClipClassDev,
  SetXORMode,
  PlatformDevice,
  PlatformBlit,
  PlatformBitmap,
  DefineSpotColorPlate,
  StartPainting,
  EndPainting,
  kCount
};
}  // namespace GrafonRasterPortSlot

namespace GrafonGDIPortSlot {
// Creator and methods share the table, as with the display-list port.
enum : uint32_t {
  NewColorSpaceWinGDIPort,
  IsWinGDIPort,
  SetHDC,
  SetColorSpace,
  SetSmoothShadeResolution,
  SetProgress,
  kCount
};
}  // namespace GrafonGDIPortSlot

namespace GrafonNewOPISlot {
enum : uint32_t { NewOPI, kCount };
}  // namespace GrafonNewOPISlot

namespace GrafonOPISlot {
// The two comment setters lie twelve places after their getters: GetBeginDataCmt is 2 and
// SetBeginDataCmt is 14.
enum : uint32_t {
  GetFileName,
  GetImageID,
  GetBeginDataCmt,
  GetEndDataCmt,
  GetCropRect,
  GetImageBounds,
  GetTiffASCIIField,
  GetImageWidth,
  GetImageHeight,
  GetProxy,
  GetOmitImage,
  GetPageNumber,
  GetDataType,
  AppendTiffASCIIField,
  SetBeginDataCmt,
  SetEndDataCmt,
  kCount
};
}  // namespace GrafonOPISlot
