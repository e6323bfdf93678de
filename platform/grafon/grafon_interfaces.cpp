// Member lists of the graphics manager's interfaces and per-object method sets: (member,
// proc type) pairs in table order, as the graphics manager publishes them.
#include "platform/grafon/grafon_interfaces.h"

#include "platform/grafon/grafon_member_lists.h"

namespace {

// Supplies constant tables that map each interface name to its member names and the proc type
// string that goes with each member. The member lists come first, some of them here and others
// from the member-list header. A macro then wraps each list with its name and length into a
// descriptor, in one array for interfaces and another for per-object method sets. The two
// accessors at the end turn an enum id straight into an array index, so the order of descriptors
// must follow the id enums. Everything is constexpr at namespace scope, so the tables need no
// setup call and never change.
constexpr GrafonMemberPair kNewColorProfileMembers[] = {
    {"NewRGBProfile", "GrafonNewColorProfileRGBProcV7"},
    {"NewGrayProfile", "GrafonNewColorProfileGrayProcV7"},
    {"NewCMYKProfile", "GrafonNewColorProfileCMYKProcV7"},
    {"NewLabProfile", "GrafonNewColorProfileLabProcV7"},
    {"NewICCProfileFromData", "GrafonNewColorProfileICCProfileFromDataProcV7"},
    {"NewICCProfileV2", "GrafonNewColorProfileICCProfileProcV7"},
    {"NewProfileSequence", "GrafonNewColorProfileProfileSequenceProc"},
    {"NewProfileSequenceTransform", "GrafonNewColorProfileProfileSequenceTransformProc"},
};
// Version suffixes belong to the single member, not to the interface: NewSeparation3ColorSpace
// pairs with a V4 type while its neighbours NewSeparationColorSpace and NewSeparation2ColorSpace
// use V5. Copying a suffix from the line above would give a wrong type string.
constexpr GrafonMemberPair kNewColorSpaceMembers[] = {
    {"NewBaseColorSpace", "GrafonNewColorSpaceBaseProcV5"},
    {"NewUcrBgColorSpace", "GrafonNewColorSpaceUcrBgProcV3"},
    {"NewCalColorSpace", "GrafonNewColorSpaceCalProcV5"},
    {"NewSeparationColorSpace", "GrafonNewColorSpaceSeparationProcV5"},
    {"NewSeparation2ColorSpace", "GrafonNewColorSpaceSeparation2ProcV5"},
    {"NewSeparation3ColorSpace", "GrafonNewColorSpaceSeparation3ProcV4"},
    {"NewDeviceNColorSpace", "GrafonNewColorSpaceDeviceNProcV5"},
    {"NewNChannelColorSpace", "GrafonNewColorSpaceNChannelProcV2"},
    {"NewIndexedColorSpace", "GrafonNewColorSpaceIndexedProcV5"},
};
// One pair is enough for a list: the length is computed from the array, giving 1 here. An array
// cannot be empty in standard C++, so an interface with no members could not be described this
// way.
constexpr GrafonMemberPair kNewColorSpaceListMembers[] = {
    {"NewColorSpaceList", "GrafonNewColorSpaceListProcV2"},
};
// Only the adding member carries a version suffix; the two getters have none. A type string
// without a suffix is complete as it stands.
constexpr GrafonMemberPair kColorSpaceListMembers[] = {
    {"AddColorSpace", "GrafonColorSpaceListAddColorSpaceProcV2"},
    {"GetNumColorSpaces", "GrafonColorSpaceListGetNumColorSpacesProc"},
    {"GetNthColorSpace", "GrafonColorSpaceListGetNthColorSpaceProc"},
};
// These type strings are built from the member name alone, as in
// GrafonNewSampleFunctionDataSourceProcV3, without repeating the interface name in front of it.
constexpr GrafonMemberPair kNewDataSourceMembers[] = {
    {"NewSampleFunctionDataSource", "GrafonNewSampleFunctionDataSourceProcV3"},
    {"NewStreamMeshDataSource", "GrafonNewStreamMeshDataSourceProcV3"},
    {"NewFloatStreamMeshDataSource", "GrafonNewFloatStreamMeshDataSourceProcV3"},
    {"NewFloatArrayMeshDataSource", "GrafonNewFloatArrayMeshDataSourceProcV2"},
    {"NewBitArrayMeshDataSource", "GrafonNewBitArrayMeshDataSourceProcV3"},
};
// Here the type string is the interface stem plus the member name, so DataSourceEqual gives
// GrafonDataSourceDataSourceEqualProc. The doubled word is part of the string and must stay.
constexpr GrafonMemberPair kDataSourceMembers[] = {
    {"DataSourceEqual", "GrafonDataSourceDataSourceEqualProc"},
    {"GetDataSourceType", "GrafonDataSourceGetDataSourceTypeProc"},
    {"GetSampleFunctionDataSourceParameters",
     "GrafonDataSourceGetSampleFunctionDataSourceParametersProc"},
    {"GetStreamMeshDataSourceParameters", "GrafonDataSourceGetStreamMeshDataSourceParametersProc"},
    {"GetFloatStreamMeshDataSourceParameters",
     "GrafonDataSourceGetFloatStreamMeshDataSourceParametersProc"},
    {"GetFloatArrayMeshDataSourceParameters",
     "GrafonDataSourceGetFloatArrayMeshDataSourceParametersProc"},
    {"GetBitArrayMeshDataSourceParameters",
     "GrafonDataSourceGetBitArrayMeshDataSourceParametersProc"},
};
// NewPort is also a member of the GState, multiplex and other port interfaces, each time with a
// different type string. A member name therefore identifies an entry only together with its
// interface name.
constexpr GrafonMemberPair kDisplayListPortMembers[] = {
    {"NewPort", "GrafonDisplayListPortNewPortProcV7"},
    {"IsDisplayListPort", "GrafonDisplayListPortIsDisplayListPortProc"},
    {"PlayDisplayList", "GrafonDisplayListPortPlayDisplayListProcV3"},
    {"AddComment", "GrafonDisplayListPortAddCommentProc"},
    {"GetOptions", "GrafonDisplayListPortGetOptionsProc"},
};
// The member NewFlatPort pairs with a type string that says NewPort, so neither name can be
// derived from the other.
constexpr GrafonMemberPair kFlatteningPortMembers[] = {
    {"NewFlatPort", "GrafonFlatteningPortNewPortProc"},
    {"GetCompositeColorSpace", "GrafonFlatteningPortGetCompositeColorSpaceProc"},
    {"IsFlatteningPort", "GrafonFlatteningPortIsFlatteningPortProc"},
    {"ShowPageB", "GrafonFlatteningPortShowPageBProcV2"},
    {"DefineSpotColorPlate", "GrafonFlatteningPortDefineSpotColorPlateProc"},
    {"GetSettings", "GrafonFlatteningPortGetSettingsProc"},
};
// GetFlatteningPortForCurrentTile has the shorter type name
// GrafonFlatteningPortManagerGetFlatteningPortProc. Both strings are literal keys and have to be
// edited separately.
constexpr GrafonMemberPair kFlatteningPortManagerMembers[] = {
    {"NewManager", "GrafonFlatteningPortManagerNewManagerProc"},
    {"IsComplexityRun", "GrafonFlatteningPortManagerIsComplexityRunProc"},
    {"NextTile", "GrafonFlatteningPortManagerNextTileProc"},
    {"GetCurrentTile", "GrafonFlatteningPortManagerGetCurrentTileProc"},
    {"GetNumberOfTiles", "GrafonFlatteningPortManagerGetNumberOfTilesProc"},
    {"GetFlatteningPortForCurrentTile", "GrafonFlatteningPortManagerGetFlatteningPortProc"},
    {"GetSettings", "GrafonFlatteningPortManagerGetSettingsProc"},
};
// After NewSettings at position 0 come eight setters and then eight getters in the same order, so
// a getter sits eight places after its setter: SetMaxImageSize is at 5 and GetMaxImageSize at 13.
// The spellings are less regular: the events handler setter ends in 20 but its getter does not,
// and MinimumStrokePath is shortened to MinStrokePath in both type strings.
constexpr GrafonMemberPair kFlatSettingsMembers[] = {
    {"NewSettings", "GrafonFlatSettingsNewSettingsProc"},
    {"SetUseComplexRegions", "GrafonFlatSettingsSetUseComplexRegionsProc"},
    {"SetFlatteningLevel", "GrafonFlatSettingsSetFlatteningLevelProc"},
    {"SetTextOptions", "GrafonFlatSettingsSetTextOptionsProc"},
    {"SetPlanarMapOptions", "GrafonFlatSettingsSetPlanarMapOptionsProc"},
    {"SetMaxImageSize", "GrafonFlatSettingsSetMaxImageSizeProc"},
    {"SetFlattenerEventsHandler20", "GrafonFlatSettingsSetFlattenerEventsHandler20Proc"},
    {"SetAdaptiveThreshold", "GrafonFlatSettingsSetAdaptiveThresholdProc"},
    {"SetMinimumStrokePath", "GrafonFlatSettingsSetMinStrokePathProc"},
    {"GetUseComplexRegions", "GrafonFlatSettingsGetUseComplexRegionsProc"},
    {"GetFlatteningLevel", "GrafonFlatSettingsGetFlatteningLevelProc"},
    {"GetTextOptions", "GrafonFlatSettingsGetTextOptionsProc"},
    {"GetPlanarMapOptions", "GrafonFlatSettingsGetPlanarMapOptionsProc"},
    {"GetMaxImageSize", "GrafonFlatSettingsGetMaxImageSizeProc"},
    {"GetFlattenerEventsHandler", "GrafonFlatSettingsGetFlattenerEventsHandlerProc"},
    {"GetAdaptiveThreshold", "GrafonFlatSettingsGetAdaptiveThresholdProc"},
    {"GetMinimumStrokePath", "GrafonFlatSettingsGetMinStrokePathProc"},
};
constexpr GrafonMemberPair kNewFunctionMembers[] = {
    {"NewSampledFunction", "GrafonNewSampledFunctionProcV3"},
    {"NewInterpFunction", "GrafonNewInterpFunctionProcV3"},
    {"NewStitchFunction", "GrafonNewStitchFunctionProcV3"},
    {"NewPCFunction", "GrafonNewPCFunctionProcV3"},
};
constexpr GrafonMemberPair kNewFunctionListMembers[] = {
    {"NewFunctionList", "GrafonNewFunctionListProcV3"},
};
// The count getter has no version suffix although the members on both sides of it are at V2.
constexpr GrafonMemberPair kFunctionListMembers[] = {
    {"AddFunction", "GrafonFunctionListAddFunctionProcV2"},
    {"GetNumFunctions", "GrafonFunctionListGetNumFunctionsProc"},
    {"GetNthFunction", "GrafonFunctionListGetNthFunctionProcV2"},
};
// The number in a member name is the halftone type, not its position: types 1, 5, 6, 10 and 16
// occupy positions 0 to 4, so type 10 is at position 3.
constexpr GrafonMemberPair kNewHalftoneMembers[] = {
    {"NewHalftoneType1", "GrafonNewHalftoneType1ProcV2"},
    {"NewHalftoneType5", "GrafonNewHalftoneType5ProcV2"},
    {"NewHalftoneType6", "GrafonNewHalftoneType6ProcV2"},
    {"NewHalftoneType10", "GrafonNewHalftoneType10ProcV2"},
    {"NewHalftoneType16", "GrafonNewHalftoneType16ProcV2"},
};
// The parameter getters follow the same type order as the constructors above, but GetType in front
// moves them by one: type 10 is at position 3 there and at position 4 here.
constexpr GrafonMemberPair kHalftoneMembers[] = {
    {"GetType", "GrafonHalftoneGetTypeProc"},
    {"GetParametersType1", "GrafonHalftoneGetParametersType1Proc"},
    {"GetParametersType5", "GrafonHalftoneGetParametersType5Proc"},
    {"GetParametersType6", "GrafonHalftoneGetParametersType6Proc"},
    {"GetParametersType10", "GrafonHalftoneGetParametersType10Proc"},
    {"GetParametersType16", "GrafonHalftoneGetParametersType16Proc"},
};
constexpr GrafonMemberPair kNewHalftoneListMembers[] = {
    {"NewHalftoneList", "GrafonNewHalftoneListProcV2"},
};
// There are two lookups by index, one for the halftone and one for its colorant, and a single
// count member.
constexpr GrafonMemberPair kHalftoneListMembers[] = {
    {"AddHalftone", "GrafonHalftoneListAddHalftoneProcV2"},
    {"GetNumHalftones", "GrafonHalftoneListGetNumHalftonesProc"},
    {"GetNthHalftone", "GrafonHalftoneListGetNthHalftoneProc"},
    {"GetNthColorant", "GrafonHalftoneListGetNthColorantProc"},
};
// Holds creation only; the methods of such a port are listed under GStatePort among the method
// sets rather than as an interface.
constexpr GrafonMemberPair kNewGStatePortMembers[] = {
    {"NewPort", "GrafonNewGStatePortProc"},
};
// The image queries register their NewImageProducer under this same interface and member name, so
// a change of spelling has to be made in both places.
constexpr GrafonMemberPair kNewImageMembers[] = {
    {"NewAlloc", "GrafonNewImageAllocProcV5"},
    {"NewImage", "GrafonNewImageProcV6"},
    {"NewImageProducer", "GrafonNewImageProducerProcV2"},
};
constexpr GrafonMemberPair kNewImageListMembers[] = {
    {"NewImageList", "GrafonNewImageListProcV3"},
};
constexpr GrafonMemberPair kImageListMembers[] = {
    {"AddImage", "GrafonImageListAddImageProcV2"},
    {"GetNumImages", "GrafonImageListGetNumImagesProc"},
    {"GetNthImage", "GrafonImageListGetNthImageProcV2"},
};
constexpr GrafonMemberPair kNewVirtualImageMembers[] = {
    {"NewVirtualImageProducer", "GrafonNewVirtualImageProducerProcV2"},
    {"NewVirtualImageIterator", "GrafonNewVirtualImageIteratorProc"},
    {"NewVirtualImageTile", "GrafonNewVirtualImageTileProcV2"},
};
// In the first two type strings the version stands before Proc (NullPortV2Proc), whereas most
// lists put it after (ProcV2). Code that splits off a version must allow for both forms.
constexpr GrafonMemberPair kMultiPlexPortMembers[] = {
    {"NullPort", "GrafonMultiPlexPortNullPortV2Proc"},
    {"NewPort", "GrafonMultiPlexPortNewPortV2Proc"},
    {"AppendPort", "GrafonMultiPlexPortAppendPortProc"},
    {"RemovePort", "GrafonMultiPlexPortRemovePortProc"},
};
// Members ending in 2 are separate entries beside the older ones, each with its own type string
// and version. NewCompositeServer2 does not replace NewCompositeServer, and both keep their
// positions.
constexpr GrafonMemberPair kNewPaintMembers[] = {
    {"NewConstantServer", "GrafonNewConstantServerProcV3"},
    {"NewAxialShadingServer", "GrafonNewAxialShadingServerProcV3"},
    {"NewRadialShadingServer", "GrafonNewRadialShadingServerProcV3"},
    {"NewFunctionShadingServer", "GrafonNewFunctionShadingServerProcV3"},
    {"NewMeshShadingServer", "GrafonNewMeshShadingServerProcV4"},
    {"NewLatticeShadingServer", "GrafonNewLatticeShadingServerProcV4"},
    {"NewPatternServer", "GrafonNewPatternServerProcV7"},
    {"NewSoftMaskServer", "GrafonNewSoftMaskServerProcV2"},
    {"NewImageServer", "GrafonNewImageServerProcV3"},
    {"NewGradientServer", "GrafonNewGradientServerProcV6"},
    {"NewCompositeServer", "GrafonNewCompositeServerProcV4"},
    {"NewCompositeServer2", "GrafonNewCompositeServer2Proc"},
    {"NewEPSServer", "GrafonNewEPSServerProcV3"},
    {"NewEPSServer2", "GrafonNewEPSServer2ProcV2"},
};
constexpr GrafonMemberPair kNewDictionaryMembers[] = {
    {"NewDictionary", "GrafonNewDictionaryProc"},
};
// NewPath is the exception in its list: its type string is GrafonNewSharedBezierPathProc, while
// the others are the interface stem, the member name and Proc.
constexpr GrafonMemberPair kSharedBezierPathMembers[] = {
    {"NewPath", "GrafonNewSharedBezierPathProc"},
    {"Realloc", "GrafonSharedBezierPathReallocProc"},
    {"ReallocGlyphs", "GrafonSharedBezierPathReallocGlyphsProc"},
    {"Reset", "GrafonSharedBezierPathResetProc"},
    {"GetState", "GrafonSharedBezierPathGetStateProc"},
};
// The type strings start with GrafonRasterPort, without the New of the interface name, and carry
// the version before Proc.
constexpr GrafonMemberPair kNewRasterPortMembers[] = {
    {"NewImagePort", "GrafonRasterPortNewImagePortV3Proc"},
    {"NewWindowPort", "GrafonRasterPortNewWindowPortV3Proc"},
    {"NewBitmapPort", "GrafonRasterPortNewBitmapPortV3Proc"},
    {"NewCompositePort", "GrafonRasterPortNewCompositePortV4Proc"},
};
// In SetCursorProc and SetWinDCProc the ending Proc belongs to the member name, and the type
// string does not repeat it: GrafonRasterPortSetCursorProc, not SetCursorProcProc.
// DefineSpotColorPlate also occurs in the flattening port's list, with a type string of its own.
constexpr GrafonMemberPair kRasterPortMembers[] = {
    {"IsRasterPort", "GrafonRasterPortIsRasterPortProc"},
    {"Erase", "GrafonRasterPortEraseProc"},
    {"SourceCopy", "GrafonRasterPortSourceCopyProc"},
    {"SourceCopyPath", "GrafonRasterPortSourceCopyPathProc"},
    {"InitClip", "GrafonRasterPortInitClipProc"},
    {"SetDstProfile", "GrafonRasterPortSetDstProfileProcV3"},
    {"GetImage", "GrafonRasterPortGetImageProcV4"},
    {"GetImageData", "GrafonRasterPortGetImageDataProcV2"},
    {"InFill", "GrafonRasterPortInFillProc"},
    {"InEOFill", "GrafonRasterPortInEOFillProc"},
    {"InStroke", "GrafonRasterPortInStrokeProc"},
    {"InShow", "GrafonRasterPortInShowProcV4"},
    {"MapPoint", "GrafonRasterPortMapPointProc"},
    {"InverseMapPoint", "GrafonRasterPortInverseMapPointProc"},
    {"CurrentClipShapeBounds", "GrafonRasterPortCurrentClipShapeBoundsProc"},
    {"FillDevicePath", "GrafonRasterPortFillDevicePathProc"},
    {"ClipDevicePath", "GrafonRasterPortClipDevicePathProc"},
    {"SourceCopyDevicePath", "GrafonRasterPortSourceCopyDevicePathProc"},
    {"CurrentClipDevicePath", "GrafonRasterPortCurrentClipDevicePathProc"},
    {"SetCursorProc", "GrafonRasterPortSetCursorProc"},
    {"SetHalftoneOrigin", "GrafonRasterPortSetHalftoneOriginProc"},
    {"SetWinDCProc", "GrafonRasterPortSetWinDCProcV2"},
    {"AttachCallbackData", "GrafonRasterPortAttachCallbackDataProc"},
    {"GetCallbackData", "GrafonRasterPortGetCallbackDataProc"},
    {"SetPatternCache", "GrafonRasterPortSetPatternCacheProc"},
    {"ClipClass", "GrafonRasterPortClipClassProc"},
    {"ClipClassDev", "GrafonRasterPortClipClassDevProc"},
    {"SetXORMode", "GrafonRasterPortSetXORModeProc"},
    {"PlatformDevice", "GrafonRasterPortPlatformDeviceProcV2"},
    {"PlatformBlit", "GrafonRasterPortPlatformBlitProcV2"},
    {"PlatformBitmap", "GrafonRasterPortPlatformBitmapProcV2"},
    {"DefineSpotColorPlate", "GrafonRasterPortDefineSpotColorPlateProc"},
    {"StartPainting", "GrafonRasterPortStartPaintingProc"},
    {"EndPainting", "GrafonRasterPortEndPaintingProc"},
};
constexpr GrafonMemberPair kGDIPortMembers[] = {
    {"NewColorSpaceWinGDIPort", "GrafonGDIPortNewColorSpaceWinGDIPortProc"},
    {"IsWinGDIPort", "GrafonGDIPortIsWinGDIPortProc"},
    {"SetHDC", "GrafonGDIPortSetHDCProc"},
    {"SetColorSpace", "GrafonGDIPortSetColorSpaceProc"},
    {"SetSmoothShadeResolution", "GrafonGDIPortSetSmoothShadeResolutionProc"},
    {"SetProgress", "GrafonGDIPortSetProgressProc"},
};
constexpr GrafonMemberPair kNewOPIMembers[] = {
    {"NewOPI", "GrafonNewOPIProcV3"},
};
// Unlike the other lists here, these type strings have no Proc ending at all, so adding one for
// uniformity would change the key.
constexpr GrafonMemberPair kOPIMembers[] = {
    {"GetFileName", "GrafonOPIGetFileName"},
    {"GetImageID", "GrafonOPIGetImageID"},
    {"GetBeginDataCmt", "GrafonOPIGetBeginDataCmt"},
    {"GetEndDataCmt", "GrafonOPIGetEndDataCmt"},
    {"GetCropRect", "GrafonOPIGetCropRect"},
    {"GetImageBounds", "GrafonOPIGetImageBounds"},
    {"GetTiffASCIIField", "GrafonOPIGetTiffASCIIField"},
    {"GetImageWidth", "GrafonOPIGetImageWidth"},
    {"GetImageHeight", "GrafonOPIGetImageHeight"},
    {"GetProxy", "GrafonOPIGetProxy"},
    {"GetOmitImage", "GrafonOPIGetOmitImage"},
    {"GetPageNumber", "GrafonOPIGetPageNumber"},
    {"GetDataType", "GrafonOPIGetDataType"},
    {"AppendTiffASCIIField", "GrafonOPIAppendTiffASCIIField"},
    {"SetBeginDataCmt", "GrafonOPISetBeginDataCmt"},
    {"SetEndDataCmt", "GrafonOPISetEndDataCmt"},
};

// The length is taken with sizeof, so the list must be a real array whose full definition is
// visible at this point; a pointer would compile and give a wrong count. With the eight pairs of
// kNewColorProfileMembers the result is 8. The descriptor refers to the list without copying its
// pairs.
#define GRAFON_DESC(name, list) \
  { name, list, sizeof(list) / sizeof(list[0]) }
// Position is the key: the first entry answers id value 0 and GrafonNewDataSourceInterface, the
// seventh, answers 6. Inserting, removing or moving a line shifts every later interface, so the id
// enum must change in step. The compiler does not notice a mismatch, as the cast accepts any
// order.
constexpr GrafonInterfaceDesc kInterfaces[] = {
    GRAFON_DESC("GrafonNewColorProfileInterface", kNewColorProfileMembers),
    GRAFON_DESC("GrafonColorProfileInterface", kGrafonColorProfilePairs),
    GRAFON_DESC("GrafonNewColorSpaceInterface", kNewColorSpaceMembers),
    GRAFON_DESC("GrafonColorSpaceInterface", kGrafonColorSpacePairs),
    GRAFON_DESC("GrafonNewColorSpaceListInterface", kNewColorSpaceListMembers),
    GRAFON_DESC("GrafonColorSpaceListInterface", kColorSpaceListMembers),
    GRAFON_DESC("GrafonNewDataSourceInterface", kNewDataSourceMembers),
    GRAFON_DESC("GrafonDataSourceInterface", kDataSourceMembers),
    GRAFON_DESC("GrafonDisplayListPortInterface", kDisplayListPortMembers),
    GRAFON_DESC("GrafonFlatteningPortInterface", kFlatteningPortMembers),
    GRAFON_DESC("GrafonFlatteningPortManagerInterface", kFlatteningPortManagerMembers),
    GRAFON_DESC("GrafonFlatSettingsInterface", kFlatSettingsMembers),
    GRAFON_DESC("GrafonNewFunctionInterface", kNewFunctionMembers),
    GRAFON_DESC("GrafonFunctionInterface", kGrafonFunctionPairs),
    GRAFON_DESC("GrafonNewFunctionListInterface", kNewFunctionListMembers),
    GRAFON_DESC("GrafonFunctionListInterface", kFunctionListMembers),
    GRAFON_DESC("GrafonNewHalftoneInterface", kNewHalftoneMembers),
    GRAFON_DESC("GrafonHalftoneInterface", kHalftoneMembers),
    GRAFON_DESC("GrafonNewHalftoneListInterface", kNewHalftoneListMembers),
    GRAFON_DESC("GrafonHalftoneListInterface", kHalftoneListMembers),
    GRAFON_DESC("GrafonNewGStatePortInterface", kNewGStatePortMembers),
    GRAFON_DESC("GrafonNewImageInterface", kNewImageMembers),
    GRAFON_DESC("GrafonImageInterface", kGrafonImagePairs),
    GRAFON_DESC("GrafonNewImageListInterface", kNewImageListMembers),
    GRAFON_DESC("GrafonImageListInterface", kImageListMembers),
    GRAFON_DESC("GrafonNewVirtualImageInterface", kNewVirtualImageMembers),
    GRAFON_DESC("GrafonMultiPlexPortInterface", kMultiPlexPortMembers),
    GRAFON_DESC("GrafonNewPaintInterface", kNewPaintMembers),
    GRAFON_DESC("GrafonPaintInterface", kGrafonPaintPairs),
    GRAFON_DESC("GrafonNewDictionaryInterface", kNewDictionaryMembers),
    GRAFON_DESC("GrafonSharedBezierPathInterface", kSharedBezierPathMembers),
    GRAFON_DESC("GrafonNewRasterPortInterface", kNewRasterPortMembers),
    GRAFON_DESC("GrafonRasterPortInterface", kRasterPortMembers),
    GRAFON_DESC("GrafonGDIPortInterface", kGDIPortMembers),
    GRAFON_DESC("GrafonNewOPIInterface", kNewOPIMembers),
    GRAFON_DESC("GrafonOPIInterface", kOPIMembers),
};
// These sets have an index space of their own: value 0 is GStatePort here but
// GrafonNewColorProfileInterface in the table above. Their names are plain labels without the
// Interface ending, and all their lists come from the member-list header.
constexpr GrafonInterfaceDesc kMethodSets[] = {
    GRAFON_DESC("GStatePort", kGrafonGStatePortSetPairs),
    GRAFON_DESC("VirtualImageIterator", kGrafonVirtualImageIteratorSetPairs),
    GRAFON_DESC("VirtualImage", kGrafonVirtualImageSetPairs),
    GRAFON_DESC("Port", kGrafonPortSetPairs),
    GRAFON_DESC("DictionaryRead", kGrafonDictionaryReadSetPairs),
    GRAFON_DESC("DictionaryWrite", kGrafonDictionaryWriteSetPairs),
};
#undef GRAFON_DESC

}  // namespace

// The returned reference points into static storage, so callers may keep it for the life of the
// program and must not free it.
const GrafonInterfaceDesc& GrafonInterface(GrafonInterfaceId id) {
  // The index is not range-checked: the id must be an enumerator that has an entry in the table. A
  // count or end marker cast to the enum would read past the array.
  return kInterfaces[static_cast<uint32_t>(id)];
}

// Takes a different enum type from the interface lookup, so passing an id of the wrong kind fails
// to compile instead of selecting an unrelated table.
const GrafonInterfaceDesc& GrafonMethodSet(GrafonMethodSetId id) {
  // The same precondition holds with a much shorter table: the six sets allow only the values 0 to
  // 5.
  return kMethodSets[static_cast<uint32_t>(id)];
}
