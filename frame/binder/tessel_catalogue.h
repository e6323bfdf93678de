// The bound interfaces and the method sets of binder objects: member names and proc types in
// slot order, one lazy getter per interface and one fill function per method set.
#pragma once

#include "frame/binder/tessel_binding.h"

// Slots of the interfaces, and the tables that holders of the binder's own objects call directly.
namespace TesselStringSlot {
// The enum is unscoped with a fixed uint32_t base, so an enumerator converts implicitly to an
// array index, while the enclosing namespace keeps repeated names apart: AddRef is 3 here but 2 in
// TesselErrorSlot. Values count from 0, so kCount comes out as 4 by itself. It must stay last, and
// no enumerator may be given an explicit value that breaks the run.
enum : uint32_t { NewStringAtom, DeleteStringAtom, GetCString, AddRef, kCount };
}  // namespace TesselStringSlot
// The slot count is part of the table's type, so a new enumerator changes the type as well as the
// size. The definition has to use the same kCount expression, and every source file that includes
// this header must be rebuilt together, or they would disagree on the layout.
extern TesselInterfaceTable<TesselStringSlot::kCount> TesselStringTable;
// The return type is the same TesselProcs for every interface and does not say which one it
// belongs to. Index the result only with TesselStringSlot values; a slot from another namespace
// would compile and select an unrelated proc.
TesselProcs GetTesselStringProcs();

namespace TesselErrorSlot {
// An enumerator's position is its meaning: GetErrorMessage is 4 because four entries come before
// it. Inserting or reordering entries here requires the same change in the matching list of member
// names and proc types, since those are paired with slots by position alone.
enum : uint32_t {
  NewError,
  GetCoreError,
  AddRef,
  Release,
  GetErrorMessage,
  GetComponent,
  GetID,
  GetErrorInfo,
  kCount
};
}  // namespace TesselErrorSlot
// Code that calls through this table and code that calls through GetTesselErrorProcs use the same
// slot numbers, so a change in the enum above reaches both.
extern TesselInterfaceTable<TesselErrorSlot::kCount> TesselErrorTable;
TesselProcs GetTesselErrorProcs();

namespace TesselMemorySlot {
// There is no AddRef or Release in this list, so the four slots are the whole interface: Alloc is
// 0, GetBlockSize is 3 and kCount is 4.
enum : uint32_t { Alloc, Realloc, Free, GetBlockSize, kCount };
}  // namespace TesselMemorySlot
extern TesselInterfaceTable<TesselMemorySlot::kCount> TesselMemoryTable;
TesselProcs GetTesselMemoryProcs();

namespace TesselContainerSlot {
// Release (4) and DecrementWithoutDelete (5) are neighbouring but separate slots, as are
// GetInstance (11) and NGetInstance (12). An off-by-one in the order would therefore swap calls
// with similar names and be hard to notice. The list ends at GetOffsetToPrimaryInstance, 15, which
// makes kCount 16.
enum : uint32_t {
  NewFullContainer,
  NewContainer,
  CloneContainer,
  AddRef,
  Release,
  DecrementWithoutDelete,
  DeleteUnownedContainer,
  RegisterInterface,
  RegisterInstance,
  GetMethod,
  GetParentMethod,
  GetInstance,
  NGetInstance,
  GetSignature,
  DebugGetRefCountAddr,
  GetOffsetToPrimaryInstance,
  kCount
};
}  // namespace TesselContainerSlot
extern TesselInterfaceTable<TesselContainerSlot::kCount> TesselContainerTable;
TesselProcs GetTesselContainerProcs();

namespace TesselSharedBuffSlot {
// AddRef and Release land on 2 and 3, the same numbers as in TesselErrorSlot. That is a
// coincidence of order and not a shared convention: in TesselContainerSlot they are 3 and 4, and
// in TesselCacheSlot 1 and 2. Always take the value from the namespace of the interface being
// called.
enum : uint32_t { NewBuffer, DeleteUnowned, AddRef, Release, GetBuffer, GetSize, kCount };
}  // namespace TesselSharedBuffSlot
extern TesselInterfaceTable<TesselSharedBuffSlot::kCount> TesselSharedBuffTable;
TesselProcs GetTesselSharedBuffProcs();

namespace TesselCacheSlot {
// Two sets of reference-related names live in one list, so they carry different names: AddRef is
// slot 1 and AddRefCacheSet is slot 17. Enumerators of an unscoped enum share the enclosing
// namespace, so a second plain AddRef here would not compile.
enum : uint32_t {
  NewCacheID,
  AddRef,
  Release,
  Attach,
  Add,
  UpdateCost,
  MarkNoPurge,
  MarkPurge,
  GetCacheTime,
  CurrentCacheSize,
  NewCachePurge,
  PurgeNextBlock,
  DeleteCachePurge,
  PurgeAllStaticCaches,
  AddClientPurge,
  RemoveClientPurge,
  NewCacheSet,
  AddRefCacheSet,
  DeleteCacheSet,
  SearchForID,
  RemoveID,
  RemoveIDs,
  kCount
};
}  // namespace TesselCacheSlot
// The last interface in this header with an extern table. With 22 slots in the enum, this is a
// TesselInterfaceTable<22>; the interfaces declared after it are reached through their getters
// only.
extern TesselInterfaceTable<TesselCacheSlot::kCount> TesselCacheTable;
TesselProcs GetTesselCacheProcs();

namespace TesselStreamFactorySlot {
// Each of the six entries creates a stream of some kind; operations on a stream are listed further
// down as method sets such as TesselSimpleStreamMethod, which are resolved from an object and not
// from this interface.
enum : uint32_t {
  NewPositionableMemoryStream,
  NewPositionableBufferStream,
  NewPositionableFileStream,
  NewClientSimpleStream,
  NewClientRewindableStream,
  NewClientPositionableStream,
  kCount
};
}  // namespace TesselStreamFactorySlot
// No extern table is declared for this interface, so callers outside its defining source file go
// through the getter. Unlike the fill functions below, it takes no object, because the procs
// belong to the interface as a whole.
TesselProcs GetTesselStreamFactoryProcs();

namespace TesselProgressSlot {
enum : uint32_t { NewNullProgress, NewClientProgress, AddRef, Release, Update, kCount };
}  // namespace TesselProgressSlot
TesselProcs GetTesselProgressProcs();

namespace KVBaseSlot {
// AddRef (0) and Release (1) appear here and in none of the other KV slot lists of this header.
// Code that needs to count references on a KV object through these interfaces has to fetch this
// set in addition to the specific one.
enum : uint32_t { AddRef, Release, kCount };
}  // namespace KVBaseSlot
TesselProcs GetKVBaseProcs();

namespace KVNewTextSlot {
// One slot holds one proc with one signature, so the four variants get four names instead of being
// overloads. A further variant needs its own enumerator before kCount.
enum : uint32_t { NewText, NewCPText, NewFontInstText, NewFontInstCPText, kCount };
}  // namespace KVNewTextSlot
TesselProcs GetKVNewTextProcs();

namespace KVNewTextListSlot {
enum : uint32_t { NewTextList, NewEmptyTextList, kCount };
}  // namespace KVNewTextListSlot
TesselProcs GetKVNewTextListProcs();

namespace KVFontDictSlot {
// The longest list here, with slots 0 to 116 and a kCount of 117. The FontValuesSet entries are
// not contiguous: five sit at 3 to 7 and three more at 114 to 116. Moving the last three up beside
// the others would push NewFont from 8 to 11 and shift everything between, so the order has to be
// left as it is unless the paired member list moves with it.
enum : uint32_t {
  ComponentFontsNew,
  ComponentFontsAdd,
  FontValuesNew,
  FontValuesSetFontName,
  FontValuesSetWritingScript,
  FontValuesSetFontDesc,
  FontValuesSetWasEmbedded,
  FontValuesSetWinLOGFONT,
  NewFont,
  NewFauxFont,
  NewSyntheticFont,
  NewCompositeFont,
  NewCopiedFont,
  GetNumValidGlyphIDRanges,
  GetNthValidGlyphIDRange,
  StreamFont,
  GetShadowFont,
  GetFontStatus,
  SetValue,
  GetValue,
  IsKeyDefined,
  UndefineKey,
  GetFontName,
  GetFamilyName,
  GetStyleName,
  GetFullName,
  GetPlatformMenuName,
  GetBoldTogglePSName,
  GetItalicTogglePSName,
  GetFontTechnology,
  GetFontType,
  IsCFF,
  IsSING,
  HasOutlines,
  WasEmbedded,
  GetPermissions,
  GetVersion,
  GetVersionString,
  GetFontID,
  GetWritingScript,
  GetNumCodePages,
  GetNthCodePage,
  GetROS,
  GetNumGlyphs,
  GetNotdefGlyphID,
  GetNumGlyphNames,
  GetNthGlyphName,
  UsesStandardEncoding,
  GetNthDefaultT1EncGlyphName,
  GetNthPlatformT1EncGlyphName,
  GetNumAvailablecmaps,
  GetNthAvailablecmap,
  GetCMapFromFONDName,
  GetCharSetVariant,
  GetUnitsPerEm,
  GetHorizontalMetrics,
  GetUnderlineInfo,
  GetIdeoUnderlineInfo,
  GetIdeoEmBBox,
  GetICFBox,
  GetFontBBox,
  GetComposedBaselineShift,
  HasWidthsOnly,
  HasPropRoman,
  CJKHasPropHorizMetrics,
  CJKHasPropVertMetrics,
  GetWeightClass,
  GetWidthClass,
  GetAngleClass,
  GetItalicAngle,
  GetStyle,
  GetFontDesc,
  GetSyntheticStyle,
  GetNumComposedComponents,
  GetNthComposedComponent,
  GetNthComposedMatrix,
  GetNthComposedEncoding,
  GetComposedRLBL,
  GetComposedCFMA,
  BuildComposedV,
  GetComposedVMajor,
  GetComposedVMinor,
  GetNumComposedVComponents,
  GetNthComposedVType,
  GetNthComposedVName,
  GetNthComposedVVersionString,
  GetNumDesignAxes,
  GetNthDesignAxesName,
  GetNumInstalledMMInstances,
  GetInstalledMMInstanceDVs,
  GetNthInstalledMMInstanceName,
  GetDesignAxesLimits,
  GetDefaultDesignVector,
  GetWinLOGFONT,
  GetNumPaths,
  GetNthPath,
  GetNumAvailableBitmapSizes,
  GetAvailableBitmapSizes,
  KVGlyphIDIsCFFGlyphID,
  KVGlyphIDToCFFGlyphID,
  CFFGlyphIDToKVGlyphID,
  GetComponentIndexAndGlyphID,
  GetComposedGlyphID,
  GetNumLanguageSystems,
  GetNthLanguageSystem,
  HasFeature,
  GetNumFeatures,
  GetNthFeature,
  GetNumAlternates,
  GetGlyphClassValues,
  GetNumFeatureResults,
  GetNthFeatureResult,
  StreamForPDF,
  StreamOTForPDF,
  FontValuesSetFamilyName,
  FontValuesSetStyleName,
  FontValuesSetFullName,
  kCount
};
}  // namespace KVFontDictSlot
TesselProcs GetKVFontDictProcs();

namespace KVCMapSlot {
// GetROS is 5 here and 42 in KVFontDictSlot, although the name is the same. Same-named members of
// different interfaces are independent entries, and nothing may be assumed about their signatures
// matching.
enum : uint32_t {
  NewCMap,
  NewCMapWithParent,
  StreamCMap,
  GetWritingDirection,
  GetName,
  GetROS,
  kCount
};
}  // namespace KVCMapSlot
TesselProcs GetKVCMapProcs();

namespace KVEncodingSlot {
// The first six slots, 0 to 5, are the New entries, and the queries start at GetWhichPreDefined,
// 6. A new creation entry placed among the first group would renumber every query after it.
enum : uint32_t {
  NewFromPreDefEncoding,
  NewFromKVCMap,
  NewFromGlyphNames,
  NewFromCodePage,
  NewFromcmap,
  NewEncodingInstance,
  GetWhichPreDefined,
  GetNthName,
  UseGlyphNamesWithTrueType,
  GetSFNTEncoding,
  GetCMap,
  UseCMapWithTrueType,
  GetCodePage,
  GetCharacterBoundaries,
  ResolveGlyphNamesWithPostTable,
  kCount
};
}  // namespace KVEncodingSlot
TesselProcs GetKVEncodingProcs();

namespace KVFontSetSlot {
// Nineteen slots, 0 to 18. FindFontSimple (7), FindFont (8) and FindFontByID (9) are separate
// procs, so each can have its own parameter list, which the proc types in the matching list must
// follow in this order.
enum : uint32_t {
  NewProc,
  HasSystemFontSet,
  AddSystemFontSet,
  AddDirectories,
  AddFont,
  AddCMap,
  RemoveFont,
  FindFontSimple,
  FindFont,
  FindFontByID,
  FindPSNamePlat,
  FindPSNameUni,
  FindNames,
  FindCMap,
  FindScript,
  FindCMapFromFontName,
  GetNumAvailableCMaps,
  GetNthAvailableCMap,
  Sync,
  kCount
};
}  // namespace KVFontSetSlot
TesselProcs GetKVFontSetProcs();

namespace KVFamilySlot {
enum : uint32_t { GetNumFonts, GetNthFont, kCount };
}  // namespace KVFamilySlot
TesselProcs GetKVFamilyProcs();

namespace KVFamilyListSlot {
// Families are handled by two interfaces: this one covers the list, with GetNthFamily at 4, and
// KVFamilySlot covers a single family's fonts, with GetNthFont at 1. A walk from list to font
// therefore needs both getters.
enum : uint32_t { NewList, SameBucket, GetNumFamilies, FindFamilyIndex, GetNthFamily, kCount };
}  // namespace KVFamilyListSlot
TesselProcs GetKVFamilyListProcs();

namespace KVPSFontGeneratorSlot {
enum : uint32_t { NewPSFontGenerator, StreamProcSet, DownloadIncr, ClearIncrGlyphList, kCount };
}  // namespace KVPSFontGeneratorSlot
TesselProcs GetKVPSFontGeneratorProcs();

namespace KVFontInstanceSlot {
// The singular and plural entries are distinct slots: GetGlyphID is 6 and GetGlyphIDs 8, GetWidth
// is 9 and GetWidths 10. Check the exact name when calling, since a mix-up still yields a valid
// index.
enum : uint32_t {
  NewFontInstance,
  GetFont,
  GetMatrix,
  GetWritingDirection,
  GetEncoding,
  GetDesignVector,
  GetGlyphID,
  GetNumGlyphIDs,
  GetGlyphIDs,
  GetWidth,
  GetWidths,
  GetBBox,
  GetBaselineDeltas,
  ApplyFeatures,
  kCount
};
}  // namespace KVFontInstanceSlot
TesselProcs GetKVFontInstanceProcs();

namespace KVTranslatorSlot {
enum : uint32_t {
  NewTranslator,
  GetEncoding,
  GetFont,
  TranslateEncoding,
  TranslateGlyphID,
  kCount
};
}  // namespace KVTranslatorSlot
TesselProcs GetKVTranslatorProcs();

namespace KVGlyphAccessSlot {
// GetGlyphID is 1 in this list, 5 in KVRasterWarningSlot and 6 in KVFontInstanceSlot, so the index
// has to be qualified by the namespace that matches the getter.
enum : uint32_t {
  NewGlyphAccess,
  GetGlyphID,
  GetTranslator,
  GetFeatures,
  GetLanguageSystem,
  GetNumAccessPaths,
  GetNthAccessPath,
  kCount
};
}  // namespace KVGlyphAccessSlot
TesselProcs GetKVGlyphAccessProcs();

namespace KVRasterWarningSlot {
enum : uint32_t {
  RecoverableWarning,
  FontWideWarning,
  GetText,
  GetInstance,
  GetPSFontGenerator,
  GetGlyphID,
  kCount
};
}  // namespace KVRasterWarningSlot
TesselProcs GetKVRasterWarningProcs();

namespace GrafonColorSpaceSlot {
// HasAlpha through GetUCR and the later entries all depend on the exact order, with
// GetSubSpaceChannels last at 34 and kCount 35. When adding an entry, put it directly before
// kCount so that the existing 35 values stay unchanged.
enum : uint32_t {
  GetFamily,
  NumComponents,
  NumColorComponents,
  HasAlpha,
  CloneAlpha,
  GetBaseFamily,
  GetProfile,
  GetRange,
  GetBaseCs,
  GetUCR,
  GetBG,
  GetOPM,
  ConvertOneColor,
  ConvertColors,
  GetDontSwapProfile,
  GetNoSameFamilyConversion,
  GetIndexedTable,
  GetIndexedNumEntries,
  GetIndexedNumComps,
  GetIndexedEncoding,
  GetAltColors,
  GetInkSolidity,
  GetSeparationIsSpotColor,
  GetTintTransform,
  GetDeviceNColorant,
  GetCsList,
  GetNChannelCsList,
  GetNChannelDef,
  NumProcessComponents,
  NumSpotComponents,
  HasFullSetOfProcessComponents,
  WillBehaveAsNChannel,
  ColorSpaceEqual,
  FillColorTab,
  GetSubSpaceChannels,
  kCount
};
}  // namespace GrafonColorSpaceSlot
TesselProcs GetGrafonColorSpaceProcs();

namespace GrafonColorProfileSlot {
// GetICCProfileData (4) and GetICCProfile (12) are different entries that lie far apart; neither
// can stand in for the other.
enum : uint32_t {
  GetColorSpaceFamily,
  GetNumComponents,
  GetIntent,
  GetCalData,
  GetICCProfileData,
  GetHuekoRange,
  GetBPC,
  GetSequenceLength,
  GetNextProfile,
  GetLastProfile,
  GetFirstProfileFamily,
  GetFirstProfileNumComps,
  GetICCProfile,
  kCount
};
}  // namespace GrafonColorProfileSlot
TesselProcs GetGrafonColorProfileProcs();

namespace GrafonImageSlot {
// GetColorSpace (0) and GetBaseColorSpace (10) are separate slots. GetColorSpace also exists in
// GrafonPaintSlot, where it is 2, so the two interfaces cannot share an index.
enum : uint32_t {
  GetColorSpace,
  GetSharedBuffer,
  PeekBaseAddr,
  GetBounds,
  GetBufferSize,
  InitBuffer,
  GetChromaKey,
  GetMatteColor,
  GetBitsPerPixel,
  GetByteWidth,
  GetBaseColorSpace,
  GetDecode,
  GetOPI,
  GetEncoding,
  IsVirtual,
  AnalyzeImage,
  IsSmoothRefinex,
  UsesLessThan256Colors,
  GetVirtualImage,
  GetExistingCompressionParams,
  GetExistingCompressionStream,
  InstantiateImage,
  Resample,
  kCount
};
}  // namespace GrafonImageSlot
TesselProcs GetGrafonImageProcs();

namespace GrafonFunctionSlot {
enum : uint32_t {
  GetType,
  GetDimIn,
  GetDimOut,
  GetDomain,
  GetRange,
  GetSampledFunctionData,
  GetInterpFunctionData,
  GetStitchFunctionData,
  GetPCFunctionData,
  FunctionEqual,
  ApplyFunction,
  kCount
};
}  // namespace GrafonFunctionSlot
TesselProcs GetGrafonFunctionProcs();

namespace GrafonPaintSlot {
// GetType and GetFlags open the list at 0 and 1, and the per-kind parameter getters run from
// GetImageParameters, 9, to GetEPSParameters, 16. The list ends with Clone (23) and CloneToNewCs
// (24).
enum : uint32_t {
  GetType,
  GetFlags,
  GetColorSpace,
  GetBoundingBox,
  Equal,
  GetUniqueID,
  GetConstantValues,
  GetConstantColorValues,
  GetConstantAlpha,
  GetImageParameters,
  GetPatternParameters,
  GetAxialShadingParameters,
  GetRadialShadingParameters,
  GetFunctionShadingParameters,
  GetTriangleShadingParameters,
  GetLatticeShadingParameters,
  GetEPSParameters,
  GetEPSClient,
  NumCompositePaintServers,
  GetPaintServerFromComposite,
  ConvertCompositeToProcess,
  EmitsNonBinaryColor,
  EmitsNonBinaryAlpha,
  Clone,
  CloneToNewCs,
  kCount
};
}  // namespace GrafonPaintSlot
TesselProcs GetGrafonPaintProcs();

// Method sets of binder objects; each fill function resolves one object's methods.
namespace KVTextMethod {
// From here on the enums index procs that were resolved from an object, not those of a bound
// interface. The numbering works the same way, but the values are only meaningful for procs filled
// by the function declared below the enum.
enum : uint32_t {
  GetFont,
  GetCharMatrix,
  GetGlyphs,
  GetEncoding,
  GetDesignVector,
  GetWritingDirection,
  HasVertGlyphs,
  GetFlags,
  GetBoundingBox,
  GetOrientedBBox,
  HasSyntheticBold,
  GetOutlines,
  DoPlatformShow,
  kCount
};
}  // namespace KVTextMethod
// The object is an argument because the methods are looked up on it, so the filled procs should be
// kept with that object and not assumed to hold for another. The signature takes no count: the
// number of entries is fixed by KVTextMethod::kCount, 13. The outcome is returned as an int32_t,
// separately from the procs.
int32_t TesselFillKVTextMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace KVTextListMethod {
enum : uint32_t { AddText, GetNumText, GetNthText, HasSyntheticBold, GetTextImage, kCount };
}  // namespace KVTextListMethod
int32_t TesselFillKVTextListMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace KVTextWithCTMListMethod {
// The first three names and values equal those of KVTextListMethod, but the sets are not
// interchangeable. Index 3 is HasSyntheticBold there and already kCount here, so using the longer
// enum on procs filled for this set would read past the last method.
enum : uint32_t { AddText, GetNumText, GetNthText, kCount };
}  // namespace KVTextWithCTMListMethod
int32_t TesselFillKVTextWithCTMListMethods(TesselContainer object, int32_t cacheFlag,
                                           TesselProcs procs);

namespace KVPSEmitterMethod {
enum : uint32_t {
  DownloadPSDicts,
  GetPDC,
  DocSetup,
  DocTrailer,
  PageSetup,
  PageTrailer,
  DoCharPath,
  EmitPS,
  kCount
};
}  // namespace KVPSEmitterMethod
int32_t TesselFillKVPSEmitterMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace TesselDataStoreMethod {
enum : uint32_t { GetBlock, kCount };
}  // namespace TesselDataStoreMethod
int32_t TesselFillTesselDataStoreMethods(TesselContainer object, int32_t cacheFlag,
                                         TesselProcs procs);

namespace TesselSizedDataStoreMethod {
// GetSize is 0, the same index as GetBlock in TesselDataStoreMethod. Code that needs both methods
// fills two sets and must keep them apart, because index 0 means something different in each.
enum : uint32_t { GetSize, kCount };
}  // namespace TesselSizedDataStoreMethod
int32_t TesselFillTesselSizedDataStoreMethods(TesselContainer object, int32_t cacheFlag,
                                              TesselProcs procs);

namespace TesselDataBlockStreamMethod {
// Rewind is 1 both here and in TesselRewindableStreamMethod, yet each belongs to its own set and
// is resolved by its own fill function.
enum : uint32_t { GetNextBlock, Rewind, kCount };
}  // namespace TesselDataBlockStreamMethod
int32_t TesselFillTesselDataBlockStreamMethods(TesselContainer object, int32_t cacheFlag,
                                               TesselProcs procs);

namespace TesselSimpleStreamMethod {
enum : uint32_t { Read, Write, kCount };
}  // namespace TesselSimpleStreamMethod
int32_t TesselFillTesselSimpleStreamMethods(TesselContainer object, int32_t cacheFlag,
                                            TesselProcs procs);

namespace TesselRewindableStreamMethod {
// This set does not repeat Read and Write; they are listed only in TesselSimpleStreamMethod. A
// caller that wants to read and rewind through these enums has to fill both sets.
enum : uint32_t { CreateIndependentlyRewindableStream, Rewind, kCount };
}  // namespace TesselRewindableStreamMethod
int32_t TesselFillTesselRewindableStreamMethods(TesselContainer object, int32_t cacheFlag,
                                                TesselProcs procs);

namespace TesselPositionableStreamMethod {
enum : uint32_t { CreateIndependentlyPositionableStream, Mark, Seek, kCount };
}  // namespace TesselPositionableStreamMethod
int32_t TesselFillTesselPositionableStreamMethods(TesselContainer object, int32_t cacheFlag,
                                                  TesselProcs procs);

namespace GrafonGStatePortMethod {
// StrokePath is 14 here and 52 in GrafonPortMethod. Both port sets have the same fill signature,
// so only the namespace used with the filled procs tells them apart.
enum : uint32_t {
  IsGStatePort,
  GetMatrix,
  GetVKTMatrix,
  GetStrokeParams,
  GetRenderIntent,
  GetOverPrintMode,
  GetUnderColorRemoval,
  GetBlackGeneration,
  GetGStateColorOptions,
  CurrentGStateLevel,
  GetTransparencyGroupInfo,
  GetAlpha,
  GetBlendingMode,
  GetOverPrint,
  StrokePath,
  SimplifyPath,
  IteratePathSegs,
  SetMatrix,
  GetColorServer,
  GetAlphaServer,
  PSPassThrough,
  AddComment,
  kCount
};
}  // namespace GrafonGStatePortMethod
int32_t TesselFillGrafonGStatePortMethods(TesselContainer object, int32_t cacheFlag,
                                          TesselProcs procs);

namespace GrafonPortMethod {
// Sixty-three methods, 0 to 62. StartTransparencyGroup and EndTransparencyGroup (31, 32) are
// separate from BeginGroup and EndGroup (61, 62). Clone, CopyEntries, Get and Set also appear
// here, at 57 to 60, with numbers unrelated to those in the two Dorvel dictionary sets.
enum : uint32_t {
  GetPortType,
  GetTesselError,
  PortOptions,
  SetLinearizationFunction,
  IsSpotColorPlate,
  IsSpotColorCs,
  SetTextGridSize,
  SetTransfer,
  SetFlat,
  SetSmoothness,
  SetHalftone,
  SetColorConvertOptions,
  GetColorConvertOptions,
  SetRenderIntent,
  SetOverPrintMode,
  SetUnderColorRemoval,
  SetBlackGeneration,
  NewPath,
  MoveTo,
  RMoveTo,
  LineTo,
  CurveTo,
  CurveToV,
  ClosePath,
  Rect,
  Clip,
  EOClip,
  ClipPath,
  SetAlpha,
  SetAlphaServer,
  RemoveAlphaServer,
  StartTransparencyGroup,
  EndTransparencyGroup,
  SetOverPrint,
  SetBlendingMode,
  GSave,
  GRestore,
  Translate,
  Scale,
  Concat,
  Rotate,
  SetLineWidth,
  SetLineDash,
  SetLineCap,
  SetLineJoin,
  SetMiterLimit,
  SetStrokeAdjust,
  SetColorServer,
  Fill,
  EOFill,
  FillPath,
  Stroke,
  StrokePath,
  Image,
  Show,
  TextClip,
  ShadingFill,
  Clone,
  CopyEntries,
  Get,
  Set,
  BeginGroup,
  EndGroup,
  kCount
};
}  // namespace GrafonPortMethod
int32_t TesselFillGrafonPortMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace GrafonVirtualImageIteratorMethod {
enum : uint32_t { GetTile, GetTileImage, kCount };
}  // namespace GrafonVirtualImageIteratorMethod
int32_t TesselFillGrafonVirtualImageIteratorMethods(TesselContainer object, int32_t cacheFlag,
                                                    TesselProcs procs);

namespace GrafonVirtualImageTileMethod {
enum : uint32_t { GetProducer, GetBuffer, GetBounds, GetByteWidth, kCount };
}  // namespace GrafonVirtualImageTileMethod
int32_t TesselFillGrafonVirtualImageTileMethods(TesselContainer object, int32_t cacheFlag,
                                                TesselProcs procs);

namespace DorvelConstDictionaryMethod {
// Set is kept out of this set and is the single entry of DorvelDictionaryMethod, at index 0, which
// is Clone here. Code that both reads and changes entries needs the two sets filled separately.
enum : uint32_t { Clone, CopyEntries, Get, kCount };
}  // namespace DorvelConstDictionaryMethod
int32_t TesselFillDorvelConstDictionaryMethods(TesselContainer object, int32_t cacheFlag,
                                               TesselProcs procs);

namespace DorvelDictionaryMethod {
enum : uint32_t { Set, kCount };
}  // namespace DorvelDictionaryMethod
int32_t TesselFillDorvelDictionaryMethods(TesselContainer object, int32_t cacheFlag,
                                          TesselProcs procs);

namespace POSObjectMethod {
enum : uint32_t { Clone, IsEqual, kCount };
}  // namespace POSObjectMethod
int32_t TesselFillPOSObjectMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace MorvaMetaMethod {
// The typed accessors have a suffix because a slot cannot be overloaded: GetProperty is 0, while
// GetProperty_Bool to GetProperty_Date are 19 to 22 and the SetProperty counterparts 23 to 26. The
// two groups run in the same order of types, Bool, Int, Float, Date, so a new type would have to
// be added to both.
enum : uint32_t {
  GetProperty,
  GetArrayItem,
  GetStructField,
  GetQualifier,
  SetProperty,
  SetArrayItem,
  AppendArrayItem,
  SetStructField,
  SetQualifier,
  DeleteProperty,
  DeleteArrayItem,
  DeleteStructField,
  DeleteQualifier,
  DoesPropertyExist,
  DoesArrayItemExist,
  DoesStructFieldExist,
  DoesQualifierExist,
  GetLocalizedText,
  SetLocalizedText,
  GetProperty_Bool,
  GetProperty_Int,
  GetProperty_Float,
  GetProperty_Date,
  SetProperty_Bool,
  SetProperty_Int,
  SetProperty_Float,
  SetProperty_Date,
  DumpObject,
  Clone,
  CountArrayItems,
  MarkStaleProperties,
  UnlockObject,
  GetObjectName,
  SetObjectName,
  GetObjectOptions,
  SetObjectOptions,
  ParseFromBuffer,
  ParseFromStream,
  SerializeToBuffer,
  SerializeToStream,
  kCount
};
}  // namespace MorvaMetaMethod
int32_t TesselFillMorvaMetaMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs);

namespace MorvaIteratorMethod {
// A set of its own with three entries. Unlock is 2 here and is distinct from UnlockObject, 31, in
// MorvaMetaMethod.
enum : uint32_t { Next, Skip, Unlock, kCount };
}  // namespace MorvaIteratorMethod
int32_t TesselFillMorvaIteratorMethods(TesselContainer object, int32_t cacheFlag,
                                       TesselProcs procs);
